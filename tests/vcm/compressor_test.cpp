// The built-in compressors: what the VCM tells about them, the formats they
// take and give, and streams that FFmpeg decodes back to the input frames.
#include "vcm_media.h"

#include <platform/vcm.h>
#include <platform/vfw/fourcc_codecs.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <string>

namespace {


// Turns a zero-terminated name into a string, so that comparisons look at the characters and not
// at pointers.
std::u16string Text(const WCHAR* s) {
  return std::u16string(s);
}

struct Expected {
  DWORD fcc;
  const char16_t* name;
  const char16_t* description;
  bool temporal;
};

// What the built-ins must report about themselves; temporal stands for the VIDCF_TEMPORAL flag.
// H.264 depends on the FFmpeg build, so the test skips that row when the encoder is absent.
const Expected kBuiltins[] = {
    {kMJPG, u"MJPG", u"Motion JPEG", false},    {kFFV1, u"FFV1", u"FFV1 lossless", true},
    {kHFYU, u"HuffYUV", u"HuffYUV lossless", false}, {kFMP4, u"MPEG-4", u"MPEG-4 Part 2", true},
    {kH264, u"H.264", u"H.264 (x264)", true},
};

TEST(VcmCompressors, InfoEnumeratesTheBuiltinsAndFindsThemByCode) {
  std::vector<DWORD> listed;
  ICINFO info;
  // The second argument of ICInfo serves two purposes: here a small number is a position in the
  // list, further down a FOURCC is looked up by code.
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) listed.push_back(info.fccHandler);
  // Vectors compare in order, so this fixes the order of the enumeration too. Inserting a
  // compressor between the others also shifts the indexes that the chooser test reads.
  std::vector<DWORD> expected = {kMJPG, kFFV1, kHFYU, kFMP4};
  if (HaveX264()) expected.push_back(kH264);
  EXPECT_EQ(listed, expected);

  for (const Expected& e : kBuiltins) {
    if (e.fcc == kH264 && !HaveX264()) continue;
    // The four bytes of a FOURCC, lowest first in memory, are its letters, which makes a readable
    // trace.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&e.fcc), 4));
    ICINFO byCode{};
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, e.fcc, &byCode));
    // The structure started zeroed, so ICInfo must have filled in the size itself.
    EXPECT_EQ(byCode.dwSize, sizeof(ICINFO));
    EXPECT_EQ(byCode.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(Text(byCode.szName), e.name);
    EXPECT_EQ(Text(byCode.szDescription), e.description);
    EXPECT_EQ((byCode.dwFlags & VIDCF_TEMPORAL) != 0, e.temporal);
    // The same FOURCC table gives the decoder that reads the stream back.
    AVCodecID id = CodecIdFromFourcc(e.fcc);
    EXPECT_NE(avcodec_find_decoder(id), nullptr);

    HIC hic = ICOpen(ICTYPE_VIDEO, e.fcc, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    ICINFO opened{};
    // The answer is the number of bytes written, not a status code.
    EXPECT_EQ(ICGetInfo(hic, &opened, sizeof(opened)), static_cast<LRESULT>(sizeof(ICINFO)));
    EXPECT_EQ(Text(opened.szName), e.name);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
  }
}

TEST(VcmCompressors, CodesMatchWhateverTheirCaseAndUnknownOnesFail) {
  ICINFO info;
  EXPECT_TRUE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('m', 'j', 'p', 'g'), &info));
  EXPECT_EQ(info.fccHandler, kMJPG);
  // A type of 0 matches the video compressors as well; the wrong type, audio, finds nothing even
  // though the code exists.
  EXPECT_TRUE(ICInfo(0, kFFV1, &info));
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), &info));
  EXPECT_FALSE(ICInfo(ICTYPE_AUDIO, kMJPG, &info));
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, kMJPG, nullptr));
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), ICMODE_COMPRESS), nullptr);
  // Built-ins compress only.
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_DECOMPRESS), nullptr);
  // A query open works with a lower-case code too, and its handle has to be closed like the
  // others.
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('f', 'f', 'v', '1'), ICMODE_QUERY);
  ASSERT_NE(hic, nullptr);
  ICClose(hic);
}

// Closed, null and invented handles get an error answer, so a stale handle in a caller is reported
// as such. The closed one is tried with a second close, a message and an information request.
TEST(VcmCompressors, HandlesThatAreNotOpenAreRefused) {
  HIC hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  // Open and close messages belong to ICOpen and ICClose.
  EXPECT_EQ(ICSendMessage(hic, DRV_CLOSE, 0, 0), ICERR_UNSUPPORTED);
  EXPECT_EQ(ICClose(hic), ICERR_OK);
  EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
  EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_END, 0, 0), ICERR_BADHANDLE);
  EXPECT_EQ(ICSendMessage(nullptr, ICM_COMPRESS_GET_FORMAT, 0, 0), ICERR_BADHANDLE);
  EXPECT_EQ(ICSendMessage(reinterpret_cast<HIC>(0x1234), ICM_GETINFO, 0, 0), ICERR_BADHANDLE);
  ICINFO info{};
  EXPECT_EQ(ICGetInfo(hic, &info, sizeof(info)), 0);
  // A refused request leaves the caller's structure as it was, here still zero.
  EXPECT_EQ(info.dwSize, 0u);
}

// Follows the two-step protocol: a call with no output returns the size, and a second call fills a
// buffer of that size. The filled format is then handed back with the query and frame size
// messages, which must accept it.
TEST(VcmCompressors, OutputFormatSizeThenFormat) {
  BITMAPINFO in = DibFormat(176, 144);
  for (DWORD fcc : {kMJPG, kFFV1, kHFYU, kFMP4}) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fcc), 4));
    HIC hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    LRESULT size = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in), 0);
    ASSERT_GE(size, static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)));
    // HuffYUV carries its tables after the header; the others need none.
    if (fcc == kHFYU)
      EXPECT_GT(size, 40);
    else
      EXPECT_EQ(size, 40);
    // Filled with 0xEE so that a field the compressor forgets to write shows up: an unwritten
    // biPlanes would read 0xEEEE, not 1.
    std::vector<BYTE> out(static_cast<size_t>(size), 0xEE);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in),
                            reinterpret_cast<DWORD_PTR>(out.data())),
              ICERR_OK);
    // Copied out of the byte buffer and not read through a cast pointer, which avoids alignment
    // and aliasing trouble.
    BITMAPINFOHEADER header;
    std::memcpy(&header, out.data(), sizeof(header));
    // biSize covers the whole block, so for HuffYUV it counts the tables as well and exceeds 40.
    EXPECT_EQ(header.biSize, static_cast<DWORD>(size));
    EXPECT_EQ(header.biCompression, fcc);
    EXPECT_EQ(header.biWidth, 176);
    EXPECT_EQ(header.biHeight, 144);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&in),
                            reinterpret_cast<DWORD_PTR>(out.data())),
              ICERR_OK);
    LRESULT frameSize = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<DWORD_PTR>(&in),
                                      reinterpret_cast<DWORD_PTR>(out.data()));
    // The frame buffer must hold at least an uncompressed image, since a frame may compress badly.
    // At 176 x 144 and 24 bits that is 528 bytes a row, 76032 in all.
    EXPECT_GE(frameSize, static_cast<LRESULT>(in.bmiHeader.biSizeImage));
    ICClose(hic);
  }
}

TEST(VcmCompressors, InputsOtherThan24BitRgbAreRefused) {
  struct Case {
    const char* what;
    BITMAPINFO format;
  };
  std::vector<Case> cases;
  // Starts from a 64 x 48 format and lets the caller change one header field, so a refusal can be
  // traced to that field. The parameter is generic because lambdas have distinct types.
  auto with = [](auto change) {
    BITMAPINFO f = DibFormat(64, 48);
    change(f.bmiHeader);
    return f;
  };
  cases.push_back({"16 bits", with([](BITMAPINFOHEADER& h) { h.biBitCount = 16; })});
  cases.push_back({"32 bits", with([](BITMAPINFOHEADER& h) { h.biBitCount = 32; })});
  cases.push_back({"bit fields", with([](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; })});
  cases.push_back({"compressed", with([](BITMAPINFOHEADER& h) { h.biCompression = kMJPG; })});
  cases.push_back({"no width", with([](BITMAPINFOHEADER& h) { h.biWidth = 0; })});
  cases.push_back({"negative width", with([](BITMAPINFOHEADER& h) { h.biWidth = -64; })});
  cases.push_back({"no height", with([](BITMAPINFOHEADER& h) { h.biHeight = 0; })});
  cases.push_back({"huge", with([](BITMAPINFOHEADER& h) { h.biWidth = 1 << 20; })});
  // Smaller than the 40 bytes of a BITMAPINFOHEADER, so the fields after it cannot be relied on.
  cases.push_back({"short header", with([](BITMAPINFOHEADER& h) { h.biSize = 12; })});
  HIC hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = reinterpret_cast<DWORD_PTR>(&c.format);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, in, 0), ICERR_BADFORMAT);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, in, 0), ICERR_BADFORMAT);
    // A size answer is normally positive, so a negative value is enough to tell an error; the
    // exact code is left open.
    EXPECT_LT(ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, in, 0), 0);
  }
  // A missing input format counts as a bad one.
  EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, 0, 0), ICERR_BADFORMAT);
  ICClose(hic);
}

TEST(VcmCompressors, H264RefusesOddSizes) {
  if (!HaveX264()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
  HIC hic = ICOpen(ICTYPE_VIDEO, kH264, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  // The even size differs by one in both directions, so the refusal comes from the odd dimensions
  // and not from a small picture.
  BITMAPINFO odd = DibFormat(65, 49), even = DibFormat(64, 48);
  EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&odd), 0), ICERR_BADFORMAT);
  EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&even), 0), ICERR_OK);
  ICClose(hic);
}

// Each compressor's stream, written with the key-frame flags it reported,
// decodes with FFmpeg to the input: exactly when lossless, else within a
// PSNR bound.
struct RoundTrip {
  DWORD fcc;
  double minPsnr;  // 0: lossless
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it a failing parameter prints as raw bytes.
void PrintTo(const RoundTrip& p, std::ostream* os) {
  *os << std::string(reinterpret_cast<const char*>(&p.fcc), 4);
}

class VcmRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Compresses the frames once, writes them with several writers and reads each file back with the
// readers that can open it. Crossing writers with readers shows which side is at fault: an error
// with one writer points to the file, an error with one reader to the decoding. Codec tag, key
// flags and pictures are compared for each pair.
TEST_P(VcmRoundTrip, FfmpegDecodesTheStreamToTheInput) {
  const RoundTrip& p = GetParam();
  if (p.fcc == kH264 && !HaveX264()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
  av_log_set_level(AV_LOG_ERROR);
  constexpr int kWidth = 176, kHeight = 144, kFrames = 24;
  std::vector<std::vector<BYTE>> input;
  for (int i = 0; i < kFrames; ++i) input.push_back(MakeFrame(kWidth, kHeight, i));
  std::vector<BYTE> format;
  std::vector<CompressedFrame> compressed =
      CompressFrames(p.fcc, input, kWidth, kHeight, ICQUALITY_DEFAULT, 8, &format);
  ASSERT_EQ(compressed.size(), input.size());
  // Nothing comes before the first frame that it could be predicted from, so it must stand alone.
  EXPECT_TRUE(compressed[0].key);

  // Collected in the form of the decoded key list, so the flags stored in the file can be compared
  // with the reported ones in one step.
  std::vector<bool> reported;
  for (const CompressedFrame& c : compressed) reported.push_back(c.key);

  // Written by FFmpeg's muxer and by the platform's writer, read by FFmpeg
  // and by the platform's frame reader.
  TempDir dir;
  // Plain function pointers suffice because the lambda below captures nothing and converts to one.
  // A writer that leaves out ffmpegReads gets true.
  struct Writer {
    const char* name;
    void (*write)(const std::string&, const std::vector<BYTE>&, const std::vector<CompressedFrame>&);
    bool ffmpegReads = true;
  };
  struct Reader {
    const char* name;
    DecodedAvi (*read)(const std::string&);
  };
  // The library stores a 44-byte format block: the header, then zero bytes
  // where a colour entry would be.
  auto withLibraryBlock = [](const std::string& path, const std::vector<BYTE>& format,
                             const std::vector<CompressedFrame>& frames) {
    std::vector<BYTE> block = format;
    // A 40-byte header grows to 44 with four zero bytes. A longer block would be cut short here,
    // which is why the size test below keeps HuffYUV's tables out.
    block.resize(sizeof(BITMAPINFO), 0);
    WriteAviWithAviFile(path, block, frames);
  };
  std::vector<Writer> writers = {{"FFmpeg muxer", WriteAviWithFfmpeg}, {"AVIFile writer", WriteAviWithAviFile}};
  // FFmpeg's FFV1 decoder takes whatever follows the header for the
  // configuration record of later FFV1 versions and refuses four zero
  // bytes; the frame reader opens it without them.
  if (format.size() <= sizeof(BITMAPINFO))
    writers.push_back({"AVIFile writer, 44-byte format", withLibraryBlock, p.fcc != kFFV1});
  for (const Writer& writer : writers) {
    // The writer's name keeps the files apart; both readers open the same file.
    std::string path = dir.File(std::string(writer.name) + ".avi");
    writer.write(path, format, compressed);
    for (Reader reader :
         {Reader{"FFmpeg", DecodeAviWithFfmpeg}, Reader{"AVIFile frame reader", DecodeAviWithFrameReader}}) {
      // Readers are told apart by their function pointer. This skips the FFmpeg reader where the
      // writer is marked unreadable for it.
      if (reader.read == DecodeAviWithFfmpeg && !writer.ffmpegReads) continue;
      SCOPED_TRACE(std::string(writer.name) + " -> " + reader.name);
      DecodedAvi decoded = reader.read(path);
      // Folding the case lets a tag stored in lower case count as the same code.
      EXPECT_EQ(FourccUpperCase(decoded.codecTag), p.fcc);
      EXPECT_EQ(decoded.keys, reported);
      // The loop below indexes the decoded frames by the input's count, so a short result has to
      // stop the test here.
      ASSERT_EQ(decoded.frames.size(), input.size());
      for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        // A bound of 0 demands identical bytes; otherwise the PSNR of the frame must reach the
        // bound.
        if (p.minPsnr == 0)
          EXPECT_TRUE(decoded.frames[i] == input[i]);
        else
          EXPECT_GE(Psnr(decoded.frames[i], input[i], kWidth, kHeight), p.minPsnr);
      }
    }
  }
}

// GoogleTest accepts letters, digits and underscores in these names and wants them unique. The
// FOURCCs used here qualify; one padded with a space would not.
std::string RoundTripName(const testing::TestParamInfo<RoundTrip>& info) {
  std::string name(reinterpret_cast<const char*>(&info.param.fcc), 4);
  return name;
}

// H.264 is listed regardless of the build and skips itself at run time, so the report shows that
// it was not tested.
INSTANTIATE_TEST_SUITE_P(Builtins, VcmRoundTrip,
                         testing::Values(RoundTrip{kMJPG, 35}, RoundTrip{kFFV1, 0}, RoundTrip{kHFYU, 0},
                                         RoundTrip{kFMP4, 34}, RoundTrip{kH264, 35}),
                         RoundTripName);

}  // namespace
