// The media detector: opens a file with libavformat on its own, apart from
// any graph, and tells its video and audio streams.
#include "../filters/media_demuxer.h"

#include <platform/media_detector.h>
#include <platform/text_conversion.h>

#include <vector>

namespace {

// put_Filename must succeed before the stream queries work; until then they return E_INVALIDARG.
// Callers number streams by their place in streams_, which differs from the index in the file that
// the demuxer expects.
class MediaDetector : public ComObject<IMediaDet> {
 public:
  HRESULT get_OutputStreams(LONG* streams) override {
    if (!streams) return E_POINTER;
    if (!demuxer_) return E_INVALIDARG;
    *streams = static_cast<LONG>(streams_.size());
    return S_OK;
  }

  HRESULT get_CurrentStream(LONG* stream) override {
    if (!stream) return E_POINTER;
    *stream = current_;
    return S_OK;
  }

  HRESULT put_CurrentStream(LONG stream) override {
    // Keeps current_ a valid index into streams_, frames_ and framesScanned_, which the other
    // methods use without checking.
    if (!demuxer_ || stream < 0 || stream >= static_cast<LONG>(streams_.size())) return E_INVALIDARG;
    current_ = stream;
    return S_OK;
  }

  HRESULT get_StreamType(GUID* type) override {
    if (!type) return E_POINTER;
    if (!demuxer_) return E_INVALIDARG;
    *type = Current().codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
    return S_OK;
  }

  // A video stream's length is its frames at its frame rate, so that the
  // two multiply to the number of frames it plays, whatever its time stamps
  // or its container's duration say.
  HRESULT get_StreamLength(double* seconds) override {
    if (!seconds) return E_POINTER;
    if (!demuxer_) return E_INVALIDARG;
    // The demuxer wants the file's index, while the frame tables are kept by position in streams_.
    const unsigned index = streams_[current_];
    const double rate = AverageFrameRate(Current());
    if (Current().codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      // A separate flag is needed because a scan may yield no table; a null entry alone would
      // cause another scan on each call.
      if (!framesScanned_[current_]) {
        framesScanned_[current_] = true;
        frames_[current_] = demuxer_->ScanFrames(index);
      }
      // 250 frames at 25 frames a second give 10 seconds. Without a usable rate the table's end
      // time is used, turned from 100-nanosecond units into seconds; without a table, the duration
      // below serves, as it does for audio.
      if (const FrameTable* frames = frames_[current_].get()) {
        *seconds = rate > 0 ? static_cast<double>(frames->Frames()) / rate
                            : static_cast<double>(frames->End()) / 10000000.0;
        return S_OK;
      }
    }
    *seconds = static_cast<double>(demuxer_->StreamDuration(index)) / 10000000.0;
    return S_OK;
  }

  HRESULT get_Filename(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = name_.empty() ? nullptr : SysAllocString(name_.c_str());
    // A null name with S_OK means that no name is set; a null from a failed allocation is an error
    // instead.
    return name_.empty() || *name ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT put_Filename(BSTR name) override {
    if (!name) return E_POINTER;
    // The new file is opened and checked in local variables, so a failure leaves the previous
    // file, its streams and the selection in place.
    std::unique_ptr<MediaDemuxer> demuxer;
    HRESULT hr = MediaDemuxer::OpenFile(WidePathToUtf8(name), &demuxer);
    if (FAILED(hr)) return hr;
    std::vector<unsigned> streams;
    // If a file has audio at 0, a stream of another kind at 1 and played video at 2, this collects
    // {0, 2}, and the caller's stream 1 is the file's stream 2.
    for (unsigned i = 0; i < demuxer->StreamCount(); ++i) {
      const AVStream& stream = demuxer->Stream(i);
      if (IsPlayedVideoStream(stream) || stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) streams.push_back(i);
    }
    if (streams.empty()) return VFW_E_INVALID_FILE_FORMAT;
    demuxer_ = std::move(demuxer);
    // Both vectors restart empty at the new stream count, so no frame table of the previous file
    // can be used for this one.
    frames_.assign(streams.size(), nullptr);
    framesScanned_.assign(streams.size(), false);
    streams_ = std::move(streams);
    name_ = name;
    current_ = 0;
    return S_OK;
  }

  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (!demuxer_) return E_INVALIDARG;
    MediaType found = StreamMediaType(Current());
    // `found` is destroyed on return, so the caller needs a deep copy, whose format block and
    // interface reference are the caller's to free.
    return CopyMediaType(type, &found.get());
  }

  HRESULT get_FrameRate(double* rate) override {
    if (!rate) return E_POINTER;
    if (!demuxer_) return E_INVALIDARG;
    if (Current().codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return VFW_E_INVALIDMEDIATYPE;
    *rate = AverageFrameRate(Current());
    return S_OK;
  }

 private:
  // Requires an open file. The index is in range because put_Filename refuses a file without
  // usable streams and resets current_ to 0.
  const AVStream& Current() const { return demuxer_->Stream(streams_[current_]); }

  std::unique_ptr<MediaDemuxer> demuxer_;
  std::vector<unsigned> streams_;  // the file's video and audio streams
  // By stream, scanned when its length is first asked for.
  std::vector<std::shared_ptr<const FrameTable>> frames_;
  std::vector<bool> framesScanned_;
  std::u16string name_;
  LONG current_ = 0;
};

PlatformClassRegistration g_registration(CLSID_MediaDet, CreateComInstance<MediaDetector>);

}  // namespace
