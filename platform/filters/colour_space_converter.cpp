// The colour space converter: uncompressed YUV and RGB32 video to RGB24
// bottom-up, through libswscale. Intelligent connect inserts it in front of
// filters that take RGB24 only.
#include "codecs/decoder_thread_budget.h"
#include "codecs/dib_picture.h"
#include "rgb24_output.h"

#include <cstdlib>
#include <optional>

namespace {

// One subtype the filter takes and the pixel format its bytes are read as. FindInput returns
// pointers into the static table of these, so a caller may keep one without owning it.
struct InputFormat {
  const GUID* subtype;
  AVPixelFormat pixels;
  WORD bitCount;
};

// I420 and IYUV share one entry format because their bytes are laid out alike. Layout has a case
// for each YUV format here and treats whatever is left as 32-bit RGB, so a new format of another
// shape needs its own case there.
constexpr InputFormat kInputs[] = {
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16}, {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16},
    {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12},    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12}, {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},
};

const InputFormat* FindInput(const GUID& subtype) {
  for (const InputFormat& input : kInputs)
    if (*input.subtype == subtype) return &input;
  return nullptr;
}

// Bytes of one frame and the planes inside it, rows top first.
struct Planes {
  const uint8_t* data[4] = {};
  int stride[4] = {};
  size_t size = 0;
};

// Works out addresses and sizes without reading a byte of the frame, so Transform can compare
// `size` with the sample's length before anything is read. Width and, for the planar formats,
// height must be even, as ColourSpaceConverterTakes demands.
Planes Layout(const InputFormat& format, LONG width, LONG height, const BYTE* bytes) {
  Planes planes;
  // The height's sign matters to RGB32 alone; YUV rows run top first whichever sign it has.
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(std::abs(height));
  switch (format.pixels) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      planes.data[0] = bytes;
      planes.stride[0] = static_cast<int>(w * 2);
      planes.size = w * 2 * h;
      break;
    // The interleaved chroma plane has the luma stride but half the rows: at 640x480 it starts at
    // byte 307200 and the frame is 460800 bytes.
    case AV_PIX_FMT_NV12:
      planes.data[0] = bytes;
      planes.data[1] = bytes + w * h;
      planes.stride[0] = planes.stride[1] = static_cast<int>(w);
      planes.size = w * h + w * (h / 2);
      break;
    // U comes before V, each of half the width and height: at 640x480 they start at bytes 307200
    // and 384000, with strides of 640, 320 and 320.
    case AV_PIX_FMT_YUV420P:
      planes.data[0] = bytes;
      planes.data[1] = bytes + w * h;
      planes.data[2] = planes.data[1] + (w / 2) * (h / 2);
      planes.stride[0] = static_cast<int>(w);
      planes.stride[1] = planes.stride[2] = static_cast<int>(w / 2);
      planes.size = w * h + 2 * (w / 2) * (h / 2);
      break;
    default: {  // RGB32: a DIB, bottom-up unless the height is negative
      const size_t stride = w * 4;
      planes.size = stride * h;
      const bool bottomUp = height > 0;
      // Bottom-up rows are walked from the last one in memory with a negative stride, which gives
      // the picture top first without a copy. At 640x480 that is byte 1226240 and a stride of
      // -2560.
      planes.data[0] = bottomUp ? bytes + stride * (h - 1) : bytes;
      planes.stride[0] = bottomUp ? -static_cast<int>(stride) : static_cast<int>(stride);
      break;
    }
  }
  return planes;
}

}  // namespace

bool ColourSpaceConverterTakes(const AM_MEDIA_TYPE& input) {
  const VIDEOINFOHEADER* format = VideoInfoOf(input);
  const InputFormat* known = FindInput(input.subtype);
  if (!(input.majortype == MEDIATYPE_Video) || !format || !known) return false;
  const BITMAPINFOHEADER& bih = format->bmiHeader;
  const bool planar = known->pixels == AV_PIX_FMT_NV12 || known->pixels == AV_PIX_FMT_YUV420P;
  // The limit of 16384 keeps byte counts inside a LONG: the largest RGB32 frame is 16384 * 4 *
  // 16384 = 1073741824 bytes. Two neighbouring pixels share chroma in the YUV formats, and two
  // rows as well in the planar ones, so an odd size would leave half a sample over.
  return bih.biWidth > 0 && bih.biHeight != 0 && bih.biWidth <= 16384 && std::abs(bih.biHeight) <= 16384 &&
         !(bih.biWidth & 1) && !(planar && (bih.biHeight & 1));
}

namespace {

class ColourSpaceConverter : public Rgb24TransformFilter {
 public:
  ColourSpaceConverter() : Rgb24TransformFilter(CLSID_Colour) {}

  HRESULT CheckInputType(const AM_MEDIA_TYPE& input) override {
    return ColourSpaceConverterTakes(input) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Relies on the connected type having passed CheckInputType, which guarantees both a table entry
  // and a video format block. Transform works from the values cached here and does not look at the
  // type again.
  HRESULT OnConnected() override {
    const AM_MEDIA_TYPE& input = Input().ConnectedType().get();
    input_ = FindInput(input.subtype);
    const BITMAPINFOHEADER& bih = VideoInfoOf(input)->bmiHeader;
    width_ = bih.biWidth;
    height_ = bih.biHeight;
    // A stream's conversion is its only work that takes threads, as a
    // decoder's would: from the same budget.
    threadShare_.reset();
    threadShare_.emplace();
    converter_.SetThreads(threadShare_->threads());
    return S_OK;
  }

  // Its part among the streams that start together, as a decoder takes it.
  HRESULT Starting() override {
    if (threadShare_) converter_.SetThreads(threadShare_->Retake());
    return S_OK;
  }

 protected:
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    input->GetPointer(&source);
    output->GetPointer(&target);
    const Planes planes = Layout(*input_, width_, height_, source);
    const LONG rows = std::abs(height_);
    const LONG stride = Rgb24Stride(width_);
    // A short sample would be read past its end: drop it.
    if (!source || static_cast<size_t>(input->GetActualDataLength()) < planes.size ||
        output->GetSize() < stride * rows)
      return S_FALSE;
    // The row count is positive because the direction is already in the sign of the stride.
    const DibPictureConverter::Source picture = {planes.data, planes.stride, input_->pixels, width_, rows};
    if (!converter_.Convert(picture, target, width_, rows, 24, false)) return S_FALSE;
    output->SetActualDataLength(stride * rows);
    return S_OK;
  }

 private:
  const InputFormat* input_ = nullptr;
  // Both as in the input's header; the height keeps its sign, which Layout needs to tell a
  // bottom-up DIB from a top-down one.
  LONG width_ = 0;
  LONG height_ = 0;
  std::optional<DecoderThreadShare> threadShare_;  // once connected
  DibPictureConverter converter_;
};

PlatformClassRegistration g_registration(CLSID_Colour, CreateComInstance<ColourSpaceConverter>);

// What the registration announces for the search by type; CheckInputType still decides on size and
// format. Keep the subtypes in step with kInputs.
constexpr REGPINTYPES kTakes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12}, {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};
FilterRegistrationEntry g_filter({CLSID_Colour, u"Color Space Converter", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  sizeof kTakes / sizeof kTakes[0], nullptr});

}  // namespace
