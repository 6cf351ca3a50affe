// A source of test-pattern frames, seekable by frame when it has a length.
#include <platform/dshow_base.h>

#include "frame_sample.h"

#include <algorithm>

namespace {

// The format that TestPatternSource owns and its stream reads through a pointer. Size and Type
// work from the fields as they are at each call, so a changed field needs no further update.
struct PatternFormat {
  GUID subtype = MEDIASUBTYPE_RGB24;
  LONG width = 320;
  LONG height = 240;
  REFERENCE_TIME timePerFrame = 400000;  // 25 frames a second
  LONGLONG frameCount = 0;               // endless

  // Bytes in one frame. YUY2 takes two bytes a pixel; RGB24 rows are rounded up to four bytes, as
  // a DIB needs. A width of 322 gives 966 bytes, so a stride of 968; 320 by 240 gives 960 * 240 =
  // 230400.
  size_t Size() const {
    const size_t stride = subtype == MEDIASUBTYPE_YUY2 ? width * 2 : (width * 3 + 3) & ~3;
    return stride * height;
  }

  MediaType Type() const {
    const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
    VIDEOINFOHEADER format = {};
    format.rcSource = {0, 0, width, height};
    format.rcTarget = format.rcSource;
    format.AvgTimePerFrame = timePerFrame;
    BITMAPINFOHEADER& bih = format.bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = yuy2 ? 16 : 24;
    bih.biCompression = yuy2 ? mmioFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(Size());
    // Bits a second, worked out in double and capped so that the cast to DWORD stays in range.
    // 230400 bytes at 400000 units a frame is 230400 * 8 * 25 = 46080000.
    format.dwBitRate = static_cast<DWORD>(
        std::min<double>(0xFFFFFFFF, bih.biSizeImage * 8.0 * 10000000.0 / static_cast<double>(timePerFrame)));
    return MediaType(MEDIATYPE_Video, subtype, format);
  }
};

class TestPatternStream : public SourceStream {
 public:
  TestPatternStream(BaseFilter* filter, const PatternFormat* format)
      : SourceStream(filter, u"Output"), format_(format) {}

  // Compares only what decides the layout of a frame, so a type with another frame rate passes.
  // The height is compared with its sign, which turns down a negative, top-down one.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    const MediaType ours = format_->Type();
    const VIDEOINFOHEADER* theirs = VideoInfoOf(type);
    if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == format_->subtype) || !theirs)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bih = theirs->bmiHeader;
    const BITMAPINFOHEADER& own = ours.VideoInfo()->bmiHeader;
    const bool same = bih.biWidth == own.biWidth && bih.biHeight == own.biHeight &&
                      bih.biBitCount == own.biBitCount && bih.biCompression == own.biCompression;
    return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> ProposedTypes() override { return {format_->Type()}; }

 protected:
  void OnNewSegment(const Segment& segment) override {
    segment_ = segment;
    // Rounds down to the frame that is showing at the segment's start: 1000000 / 400000 is frame
    // 2. FillBuffer then stamps it 800000 - 1000000 = -200000, since it began before the segment.
    next_ = segment.start / format_->timePerFrame;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    const REFERENCE_TIME frame = format_->timePerFrame;
    // The segment's stop counts only when there is a length; an endless pattern runs on until it
    // is stopped from outside.
    if (format_->frameCount > 0 && (next_ >= format_->frameCount || next_ * frame >= segment_.stop)) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = static_cast<LONG>(format_->Size());
    // The buffer must hold a whole frame before anything is drawn into it. A subtype or size that
    // cannot be drawn fails the same way.
    if (sample->GetSize() < size ||
        !DrawTestPattern(format_->subtype, format_->width, format_->height, next_, data, sample->GetSize()))
      return E_FAIL;
    StampFrame(sample, size, next_ * frame - segment_.start, frame, next_);
    ++next_;
    return S_OK;
  }

 private:
  // Points at the format_ of the owning filter, which outlives the stream.
  const PatternFormat* format_;
  Segment segment_;  // streaming thread only
  LONGLONG next_ = 0;
};

// Owns the format and the one stream that reads it. Configure can replace the format only while
// the stream is unconnected, so an agreed media type keeps matching the frames.
class TestPatternSource : public WithInterfaces<SourceFilter, ITestPatternSource> {
 public:
  TestPatternSource() : WithInterfaces(CLSID_TestPatternSource), stream_(this, &format_) {
    AddStream(&stream_);
    ResetSegment();
  }
  // Stops here because stream_ and format_ still exist; they are destroyed after this body.
  ~TestPatternSource() override { Stop(); }

  HRESULT Configure(const GUID* subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                    LONGLONG frameCount) override {
    if (!subtype) return E_POINTER;
    const bool yuy2 = *subtype == MEDIASUBTYPE_YUY2;
    // The bounds keep a frame's size within a LONG: 16384 * 3 * 16384 is 805306368. YUY2 needs an
    // even width because two pixels share their chroma, and a zero timePerFrame would be a divisor
    // in Type and OnNewSegment.
    if (!(yuy2 || *subtype == MEDIASUBTYPE_RGB24) || width <= 0 || height <= 0 || width > 16384 ||
        height > 16384 || (yuy2 && (width & 1)) || timePerFrame <= 0 || frameCount < 0)
      return E_INVALIDARG;
    std::lock_guard guard(Lock());
    if (stream_.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    format_ = {*subtype, width, height, timePerFrame, frameCount};
    // The duration depends on the new format, so the segment is reset after the assignment.
    ResetSegment();
    return S_OK;
  }

 protected:
  DWORD SeekingCapabilities() override {
    // Without a length there is no duration or stop position to offer, so no seeking at all.
    if (format_.frameCount <= 0) return 0;
    return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
           AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  }
  // For 250 frames of 400000 units this is 100000000, or ten seconds; an endless pattern gives 0.
  REFERENCE_TIME MediaDuration() override { return format_.frameCount * format_.timePerFrame; }
  REFERENCE_TIME FrameDuration() override { return format_.timePerFrame; }

 private:
  // Declared before stream_, which keeps its address: members are built in this order and
  // destroyed in reverse.
  PatternFormat format_;
  TestPatternStream stream_;
};

PlatformClassRegistration g_registration(CLSID_TestPatternSource, CreateComInstance<TestPatternSource>);

}  // namespace
