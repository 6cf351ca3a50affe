/*
 * Pins both conversions between a frame rate and a frame duration, with 10,000,000 duration units
 * to the second. The two are deliberately checked as unequal partners, since one direction rounds
 * and the other does not.
 */
#include <tobrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FPS2RefTime, TruncatedDurationLessOne) {
  struct Case {
    float fps;
    int64_t duration;
  };
  // 30 fps gives 333333.3, cut to 333333, less one 333332. The cut goes toward zero before the
  // subtraction, so -25 fps gives -400001 and both 3.0e7 and -3.0e7 give -1.
  const Case cases[] = {
      {25.0f, 399999},  {30.0f, 333332},   {29.97f, 333666},     {15.0f, 666665},
      {12.5f, 799999},  {1.0f, 9999999},   {0.5f, 19999999},     {-25.0f, -400001},
      {60.0f, 166665},  {1000.0f, 9999},   {3.0e7f, -1},         {-3.0e7f, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FPS2RefTime(c.fps), c.duration) << c.fps;
}

TEST(FPS2RefTime, RatesWithoutARepresentableDurationGiveZero) {
  // 1.0e-15 would need a duration of 1e22, past the int64_t limit of about 9.2e18; 1.0e-11 needs
  // 1e18 and fits.
  const float cases[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         1.0e-15f, -1.0e-15f, std::numeric_limits<float>::denorm_min()};
  for (float fps : cases) EXPECT_EQ(FPS2RefTime(fps), 0) << fps;
  EXPECT_GT(FPS2RefTime(1.0e-11f), 0) << "a tiny rate whose duration still fits";
}

TEST(RefTime2FPS, PlainQuotient) {
  struct Case {
    int64_t duration;
    double fps;
  };
  const Case cases[] = {
      {400000, 25.0},
      {399999, 10000000.0 / 399999.0},
      {333333, 10000000.0 / 333333.0},
      {-400000, -25.0},
      {1, 10000000.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RefTime2FPS(c.duration), c.fps) << c.duration;
  EXPECT_NEAR(RefTime2FPS(399999), 25.0000625, 1e-9);
  EXPECT_NEAR(RefTime2FPS(333333), 30.00003, 1e-6);
  EXPECT_TRUE(std::isinf(RefTime2FPS(0)) && RefTime2FPS(0) > 0);
}

TEST(RefTime2FPS, NotTheInverseOfFPS2RefTime) {
  EXPECT_NEAR(RefTime2FPS(FPS2RefTime(25.0f)), 25.0000625, 1e-9);
}
