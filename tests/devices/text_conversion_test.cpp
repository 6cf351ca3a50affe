// Wide to narrow text and back, bounded by the lengths given.
#include <platform/text_conversion.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Narrow(const std::u16string& wide) {
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr), n);
  return out;
}

TEST(TextConversionTest, WideToUtf8) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  const Case cases[] = {
      {u"Camera", "Camera"},
      {u"Kamera \u00e9\u20ac", "Kamera \xc3\xa9\xe2\x82\xac"},
      {u"\U0001F3A5", "\xf0\x9f\x8e\xa5"},
      {std::u16string(1, char16_t(0xD83C)) + u"x", "\xef\xbf\xbdx"},  // a lone high surrogate
      {u"x" + std::u16string(1, char16_t(0xDC00)), "x\xef\xbf\xbd"},  // a lone low surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(c.wide), c.narrow);
}

// A high surrogate as the last character given: the character after it is
// never looked at (ASan sees a read past the block).
TEST(TextConversionTest, StopsAtTheLengthGiven) {
  auto block = std::make_unique<char16_t[]>(2);
  block[0] = u'A';
  block[1] = 0xD800;
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, block.get(), 2, out, sizeof out, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(out, 4), "A\xef\xbf\xbd");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, block.get(), 2, out, 3, nullptr, nullptr), 0) << "too small a buffer";
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, sizeof out, nullptr, nullptr), 3) << "with its zero";
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", -1, out, sizeof out, nullptr, nullptr), 0);
}

TEST(TextConversionTest, Utf8ToWide) {
  char16_t out[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9\xf0\x9f\x8e\xa5", 6, out, 8), 3);
  EXPECT_EQ(std::u16string(out, 3), u"\u00e9\U0001F3A5");
  // A sequence cut short at the end, an overlong form and a stray byte.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xe2\x82", 3, out, 8), 2);
  EXPECT_EQ(std::u16string(out, 2), u"a\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc0\xaf\x80", 3, out, 8), 3);
  EXPECT_EQ(std::u16string(out, 3), u"\uFFFD\uFFFD\uFFFD");
}

// Paths are bytes: what is no UTF-8 travels as lone low surrogates and
// comes back as the same bytes.
TEST(TextConversionTest, PathsSurviveTheWayThroughWideText) {
  struct Case {
    std::string path;
    std::u16string wide;
  };
  const Case cases[] = {
      {"clip \xc3\xa9\xf0\x9f\x8e\xa5.mp4", u"clip \u00e9\U0001F3A5.mp4"},
      {"\xff.mp4", u"\xDCFF.mp4"},
      {"a\xe2\x82", u"a\xDCE2\xDC82"},                // cut short
      {"\xc0\xaf", u"\xDCC0\xDCAF"},                  // overlong
      {"\xed\xb2\x80", u"\xDCED\xDCB2\xDC80"},        // an encoded surrogate
      {"\xe2\x82\xe2\x82\xac", u"\xDCE2\xDC82\u20ac"},  // the next sequence is whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string wide = Utf8ToWide(c.path);
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(WidePathToUtf8(wide.c_str()), c.path);
  }
}

}  // namespace
