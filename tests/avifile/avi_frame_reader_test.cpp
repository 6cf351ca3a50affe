// The frame reader: output formats, conversion of every uncompressed DIB
// layout, decoding of compressed streams in any order, repeated (empty)
// frames and refusals.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

using namespace avitest;

namespace {

// Fetches frames from small AVI files written to a temporary directory and compares the bitmaps
// with pictures the tests made themselves or FFmpeg decoded. For each Layout, MakeFrame writes the
// same random pixels twice, once as the file stores them and once as the 24-bit bottom-up result,
// with Rgb carrying the colour from one to the other. Later tests use the FrameReader helper or
// call the AVIFile functions directly. Three of them put a CountingStream between the frame object
// and the file's stream, so that its record of reads shows what a fetch costs. Those three close
// the frame object first, then release the wrapper and the file.
struct Rgb {
  uint8_t r, g, b;
};

// Adding max / 2 rounds to the nearest value instead of down, and the full range maps onto 0 to
// 255. For a five-bit 16 this gives (4080 + 15) / 31 = 132, and 31 gives 255. A converter that
// merely shifts the bits up would not match.
uint8_t Scale(uint32_t value, uint32_t max) {
  return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// One uncompressed layout: how a pixel is stored and what it shows.
struct Layout {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int bitCount;
  DWORD compression;
  // Red, green, blue order. Empty for BI_RGB, in which case no masks are written after the header.
  std::vector<DWORD> masks;  // BI_BITFIELDS
  bool topDown;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the structure.
void PrintTo(const Layout& value, std::ostream* out) {
  *out << value.name;
}

class UncompressedLayouts : public ::testing::TestWithParam<Layout> {};

// Builds a source frame of random pixels in the layout and the 24-bit
// bottom-up picture it must give.
void MakeFrame(const Layout& layout, int width, int height, const std::vector<RGBQUAD>& palette, std::mt19937* random,
               Bytes* source, Bytes* expected) {
  // Rows are padded to whole 32-bit units. Seven pixels of 24 bits are 168 bits, and (168 + 31) /
  // 32 * 4 gives 24 bytes.
  const size_t stride = (static_cast<size_t>(width) * layout.bitCount + 31) / 32 * 4;
  source->assign(stride * height, 0);
  // Row padding stays zero here and the buffers are compared whole, so the reader must return
  // zeroed padding too.
  expected->assign(Stride24(width) * height, 0);
  for (int y = 0; y < height; ++y)  // y from the top of the picture
    for (int x = 0; x < width; ++x) {
      // The two buffers may run in opposite directions: the output is bottom-up, while a top-down
      // source stores picture row 0 first. With five rows, row 0 goes to output row 4 and to
      // source row 0 or 4.
      uint8_t* in = source->data() + stride * (layout.topDown ? y : height - 1 - y) + x * layout.bitCount / 8;
      uint8_t* out = expected->data() + Stride24(width) * (height - 1 - y) + x * 3;
      const uint32_t v = (*random)();
      Rgb rgb{};
      if (layout.bitCount == 8) {
        in[0] = static_cast<uint8_t>(v);
        rgb = {palette[in[0]].rgbRed, palette[in[0]].rgbGreen, palette[in[0]].rgbBlue};
      } else if (layout.bitCount == 16) {
        // In the 555 layouts the top bit is random as well and does not enter the expected colour,
        // so the reader has to ignore it.
        const uint16_t pixel = static_cast<uint16_t>(v);
        std::memcpy(in, &pixel, 2);
        // The green mask alone tells the two 16-bit layouts apart: 0x07E0 has six bits, 0x03E0 has
        // five. No masks means 555.
        const bool is565 = !layout.masks.empty() && layout.masks[1] == 0x07E0;
        if (is565)
          rgb = {Scale(pixel >> 11, 31), Scale((pixel >> 5) & 63, 63), Scale(pixel & 31, 31)};
        else
          rgb = {Scale((pixel >> 10) & 31, 31), Scale((pixel >> 5) & 31, 31), Scale(pixel & 31, 31)};
      } else {
        // With 32 bits the fourth byte is random too. It is left out of the expected colour, so a
        // reader that lets it leak into the picture fails.
        for (int c = 0; c < layout.bitCount / 8; ++c) in[c] = static_cast<uint8_t>(v >> (8 * c));
        rgb = {in[2], in[1], in[0]};
      }
      out[0] = rgb.b;
      out[1] = rgb.g;
      out[2] = rgb.r;
    }
}

}  // namespace

TEST_P(UncompressedLayouts, AreConvertedToTheDefaultFormat) {
  const Layout& layout = GetParam();
  constexpr int kWidth = 7, kHeight = 5;  // odd: rows are padded
  // The fixed seed gives the same pixels and palette on each run, so a failure can be repeated.
  std::mt19937 random(42);
  std::vector<RGBQUAD> palette(256);
  for (RGBQUAD& entry : palette)
    entry = {static_cast<BYTE>(random()), static_cast<BYTE>(random()), static_cast<BYTE>(random()), 0};

  // A negative height is how a DIB header marks rows stored from the top down.
  BITMAPINFOHEADER header = DibHeader(kWidth, layout.topDown ? -kHeight : kHeight, layout.bitCount, layout.compression);
  Bytes tail;
  // The palette goes into the format block right after the header, four bytes an entry, 1024 in
  // total.
  if (layout.bitCount == 8) {
    header.biClrUsed = 256;
    tail.resize(256 * 4);
    std::memcpy(tail.data(), palette.data(), tail.size());
  }
  // Masks follow the header as little-endian 32-bit values: 0x07E0 becomes E0 07 00 00.
  for (DWORD mask : layout.masks)
    for (int i = 0; i < 4; ++i) tail.push_back(static_cast<uint8_t>(mask >> (8 * i)));
  std::vector<Sample> samples;
  std::vector<Bytes> expected(3);
  for (int i = 0; i < 3; ++i) {
    Bytes source;
    MakeFrame(layout, kWidth, kHeight, palette, &random, &source, &expected[i]);
    samples.push_back({source, true});
  }
  TempDir dir;
  const std::string path = dir.Path("layout.avi");
  WriteAvi(path, VideoInfo(kWidth, kHeight, 25), FormatBlock(header, tail), samples);

  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  const BITMAPINFOHEADER* out = reader.Header(0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biSize, 40u);
  EXPECT_EQ(out->biWidth, kWidth);
  // Positive even for a top-down source: the default output is bottom-up.
  EXPECT_EQ(out->biHeight, kHeight);
  EXPECT_EQ(out->biBitCount, 24);
  EXPECT_EQ(out->biCompression, BI_RGB);
  // Seven pixels take 21 bytes, padded to 24 a row.
  EXPECT_EQ(out->biSizeImage, 24u * kHeight);
  // Starting with the last frame shows that a fetch does not depend on the ones before it.
  for (LONG i : {2, 0, 1}) EXPECT_EQ(reader.Frame(i), expected[i]) << layout.name << " frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    FrameReader, UncompressedLayouts,
    ::testing::Values(Layout{"pal8", 8, BI_RGB, {}, false}, Layout{"pal8_topdown", 8, BI_RGB, {}, true},
                      Layout{"rgb555", 16, BI_RGB, {}, false},
                      Layout{"rgb555_fields", 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, true},
                      Layout{"rgb565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, false},
                      Layout{"rgb565_topdown", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, true},
                      Layout{"bgr24", 24, BI_RGB, {}, false}, Layout{"bgr24_topdown", 24, BI_RGB, {}, true},
                      Layout{"bgrx32", 32, BI_RGB, {}, false}, Layout{"bgrx32_topdown", 32, BI_RGB, {}, true},
                      Layout{"bgrx32_fields", 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, WantedFormatsAndRefusals) {
  TempDir dir;
  const std::string path = dir.Path("rgb.avi");
  const std::vector<Bytes> pictures = WriteRgbAvi(path, 6, 4, 3);
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);

  // 32-bit top-down: the same pixels, rows turned over, a fourth zero byte.
  BITMAPINFOHEADER wanted = DibHeader(6, -4, 32);
  PGETFRAME frames = AVIStreamGetFrameOpen(stream, &wanted);
  ASSERT_NE(frames, nullptr);
  const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, 1));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biHeight, -4);
  // Rows of 6 * 4 = 24 bytes need no padding, so four rows make 96 bytes.
  EXPECT_EQ(header->biSizeImage, 6u * 4 * 4);
  // The frame is a packed DIB: the pixels start right after the header, with no palette or masks
  // between.
  const auto* bits = reinterpret_cast<const uint8_t*>(header + 1);
  // Output row y counts from the top and the stored picture from the bottom, so output row 0 is
  // compared with stored row 3.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(bits[(y * 6 + x) * 4 + c], c == 3 ? 0 : pictures[1][Stride24(6) * (3 - y) + x * 3 + c]);
  EXPECT_EQ(AVIStreamGetFrame(frames, 3), nullptr) << "past the end";
  EXPECT_EQ(AVIStreamGetFrame(frames, -1), nullptr);
  // A fetch out of range must leave the frame object usable.
  EXPECT_NE(AVIStreamGetFrame(frames, 2), nullptr);
  EXPECT_EQ(AVIStreamGetFrameClose(frames), S_OK);

  // The stream is 6 by 4, so the first asks for another width, the second for an unsupported depth
  // and the third for bit fields at 24 bits.
  for (BITMAPINFOHEADER refused : {DibHeader(8, 4, 24), DibHeader(6, 4, 16), DibHeader(6, 4, 24, BI_BITFIELDS)})
    EXPECT_EQ(AVIStreamGetFrameOpen(stream, &refused), nullptr);
  EXPECT_EQ(AVIStreamGetFrameOpen(nullptr, nullptr), nullptr);
  EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
  EXPECT_EQ(AVIStreamGetFrameClose(nullptr), E_POINTER);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

// Streams the reader cannot show: an unknown FOURCC, and sizes that are
// zero, negative or too large to allocate an output for.
TEST(FrameReader, UnreadableFormatsAreRefused) {
  TempDir dir;
  struct Case {
    int width, height;
    DWORD compression;
  };
  // 100000 by 100000 at 24 bits is 30,000,000,000 bytes, more than a 32-bit size can hold. 65536
  // by 2 comes to only 393,216 bytes, so its refusal cannot rest on the total size.
  for (const Case& c : {Case{16, 16, mmioFOURCC('Z', 'Z', 'Z', 'Z')}, Case{0, 16, BI_RGB}, Case{16, 0, BI_RGB},
                        Case{-16, 16, BI_RGB}, Case{100000, 100000, BI_RGB}, Case{65536, 2, BI_RGB}}) {
    const std::string path = dir.Path("odd.avi");
    // The stream header says 16 by 16 in each case, so only the format block differs.
    WriteAvi(path, VideoInfo(16, 16, 25), FormatBlock(DibHeader(c.width, c.height, 24, c.compression)),
             {{Bytes(64, 1), true}});
    FrameReader reader(path);
    EXPECT_FALSE(reader.ok()) << c.width << "x" << c.height;
    // The file itself still opens and has its one sample; what fails is showing it.
    EXPECT_EQ(reader.Length(), 1);
  }
}

// An empty chunk is a repeated frame: it shows the frame before it.
TEST(FrameReader, EmptyChunksRepeatThePreviousFrame) {
  TempDir dir;
  const std::string path = dir.Path("drops.avi");
  std::vector<Sample> samples = {{TestPicture(8, 8, 0), true}, {{}, false}, {{}, false}, {TestPicture(8, 8, 3), true}};
  WriteAvi(path, VideoInfo(8, 8, 25), FormatBlock(DibHeader(8, 8, 24)), samples);
  FrameReader reader(path);
  ASSERT_EQ(reader.Length(), 4);
  // The first fetch lands on the second empty chunk, so the reader has to go back two samples to
  // find a picture.
  EXPECT_EQ(reader.Frame(2), TestPicture(8, 8, 0));
  EXPECT_EQ(reader.Frame(3), TestPicture(8, 8, 3));
  // The output now holds the picture of frame 3, so repeating whatever was shown last would be
  // wrong here.
  EXPECT_EQ(reader.Frame(1), TestPicture(8, 8, 0));
}

// MPEG-4 with a key frame every fifth frame: any order of reads gives what
// FFmpeg's own decoding in order gives.
TEST(FrameReader, CompressedFramesInAnyOrderEqualSequentialDecoding) {
  TempDir dir;
  const std::string path = dir.Path("mpeg4.avi");
  WriteWithFfmpeg(path, "mpeg4", 64, 48, 20, false, 5);
  const std::vector<Bytes> reference = DecodeWithFfmpeg(path);
  ASSERT_EQ(reference.size(), 20u);
  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.Length(), 20);
  for (LONG i = 0; i < 20; ++i) EXPECT_EQ(AVIStreamIsKeyFrame(reader.Stream(), i), i % 5 == 0) << i;
  // Frame 13 needs decoding from key frame 10. The list also holds a repeat (7, 7), a step forward
  // (7, 8) and steps back (12, 11 and 4, 3).
  for (LONG i : {13, 2, 19, 7, 7, 8, 0, 12, 11, 14, 4, 3})
    EXPECT_EQ(reader.Frame(i), reference[static_cast<size_t>(i)]) << "frame " << i;
  // Reading in order on the same reader checks that the jumps left no stale decoder state.
  for (LONG i = 0; i < 20; ++i) EXPECT_EQ(reader.Frame(i), reference[static_cast<size_t>(i)]) << "frame " << i;
}

namespace {

// Passes every call to a stream and counts the samples read.
class CountingStream : public ComObject<IAVIStream> {
 public:
  // Takes over the caller's reference: nothing is added here, and the destructor releases it.
  explicit CountingStream(PAVISTREAM inner) : inner_(inner) {}
  ~CountingStream() override { inner_->Release(); }
  HRESULT Info(AVISTREAMINFOA* info, LONG size) override { return inner_->Info(info, size); }
  LONG FindSample(LONG position, LONG flags) override { return inner_->FindSample(position, flags); }
  HRESULT ReadFormat(LONG p, LPVOID f, LONG* s) override { return inner_->ReadFormat(p, f, s); }
  // Not passed on: the wrapper refuses changes to the format, and Write does the same for samples.
  HRESULT SetFormat(LONG, LPVOID, LONG) override { return AVIERR_READONLY; }
  HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG size, LONG* bytes, LONG* count) override {
    // A call without a buffer only asks for sizes, so it is not counted as a read.
    if (buffer) {
      ++reads[start];
      // The address is kept so that a test can tell where the data was put.
      buffers.push_back(buffer);
    }
    return inner_->Read(start, samples, buffer, size, bytes, count);
  }
  HRESULT Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override { return AVIERR_READONLY; }
  std::map<LONG, int> reads;
  std::vector<void*> buffers;

 private:
  PAVISTREAM inner_;
};

}  // namespace

// The frame reader works through the stream interface alone, so it reads a
// stream that some other object implements; sequential reads ask that
// stream for each compressed sample once.
TEST(FrameReader, SequentialDecodingReadsEachSampleOnce) {
  TempDir dir;
  const std::string path = dir.Path("mjpeg.avi");
  WriteWithFfmpeg(path, "mpeg4", 32, 32, 12, false, 6);
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM inner = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &inner, streamtypeVIDEO, 0), AVIERR_OK);

  auto* counting = new CountingStream(inner);
  PGETFRAME frames = AVIStreamGetFrameOpen(counting, nullptr);
  ASSERT_NE(frames, nullptr);
  const std::vector<Bytes> reference = DecodeWithFfmpeg(path);
  // Key frames come every sixth frame, so a reader that restarted from the key frame for each
  // fetch would read samples again and push their counts above one.
  for (LONG i = 0; i < 12; ++i) {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
    ASSERT_NE(header, nullptr);
    const auto* bits = reinterpret_cast<const uint8_t*>(header + 1);
    EXPECT_EQ(Bytes(bits, bits + header->biSizeImage), reference[static_cast<size_t>(i)]);
  }
  // A sample never read shows up as 0, so this catches skipped samples as well as repeated ones.
  for (LONG i = 0; i < 12; ++i) EXPECT_EQ(counting->reads[i], 1) << "sample " << i;
  AVIStreamGetFrameClose(frames);
  counting->Release();
  AVIFileRelease(file);
}

// A 24-bit bottom-up frame is read straight into the output bitmap.
TEST(FrameReader, UncompressedFramesAreReadIntoTheOutput) {
  TempDir dir;
  const std::string path = dir.Path("direct.avi");
  const std::vector<Bytes> pictures = WriteRgbAvi(path, 20, 10, 3);
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM inner = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &inner, streamtypeVIDEO, 0), AVIERR_OK);
  auto* counting = new CountingStream(inner);
  PGETFRAME frames = AVIStreamGetFrameOpen(counting, nullptr);
  ASSERT_NE(frames, nullptr);
  for (LONG i = 0; i < 3; ++i) {
    auto* header = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
    ASSERT_NE(header, nullptr);
    auto* bits = reinterpret_cast<uint8_t*>(header + 1);
    EXPECT_EQ(Bytes(bits, bits + header->biSizeImage), pictures[static_cast<size_t>(i)]);
    // Exactly one read per frame so far, which also makes back() below the read for this frame.
    ASSERT_EQ(counting->buffers.size(), static_cast<size_t>(i + 1));
    // The stream was given the address of the returned pixels themselves, so no intermediate
    // buffer was used.
    EXPECT_EQ(counting->buffers.back(), bits);
  }
  AVIStreamGetFrameClose(frames);
  counting->Release();
  AVIFileRelease(file);
}

// Chunks that do not decode make their frames unreadable without the
// reader decoding the rest of the stream for each of them.
TEST(FrameReader, UndecodableFramesCostAFewSamplesEach) {
  TempDir dir;
  const std::string path = dir.Path("garbage.avi");
  constexpr int kFrames = 300;
  // 0x5A repeated holds no JPEG start marker, so no chunk can be decoded, though each is flagged
  // as a key frame.
  std::vector<Sample> samples(kFrames, Sample{Bytes(100, 0x5A), true});
  WriteAvi(path, VideoInfo(16, 16, 25, mmioFOURCC('M', 'J', 'P', 'G')),
           FormatBlock(DibHeader(16, 16, 24, mmioFOURCC('M', 'J', 'P', 'G'))), samples);
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM inner = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &inner, streamtypeVIDEO, 0), AVIERR_OK);
  auto* counting = new CountingStream(inner);
  PGETFRAME frames = AVIStreamGetFrameOpen(counting, nullptr);
  // Opening succeeds because the format is a known one; the failures come with each fetch.
  ASSERT_NE(frames, nullptr);
  for (LONG i = 0; i < kFrames; ++i) EXPECT_EQ(AVIStreamGetFrame(frames, i), nullptr);
  // The limit is 12,000 reads. Going back to the first sample for each frame would take 1 + 2 +
  // ... + 300 = 45,150.
  EXPECT_LT(counting->buffers.size(), size_t{kFrames} * 40);
  AVIStreamGetFrameClose(frames);
  counting->Release();
  AVIFileRelease(file);
}
