// The output pin of a live capture source: a streaming thread of its own,
// and stream configuration over the capabilities the device has. The pin
// proposes only the format chosen now, so a connection always carries it.
#pragma once

#include <platform/com_ptr.h>
#include <platform/dshow_base.h>
#include <platform/property_pages.h>
#include <platform/stream_config.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

struct CaptureCapability {
  MediaType type;  // the default type: FORMAT_VideoInfo at the fastest rate
  VIDEO_STREAM_CONFIG_CAPS caps;
};

// A capability of one fixed size and subtype, frame intervals from
// `minInterval` to `maxInterval`; the default type has `minInterval`.
CaptureCapability MakeCapability(const GUID& subtype, DWORD compression, WORD bitCount, LONG width, LONG height,
                                 DWORD sizeImage, REFERENCE_TIME minInterval, REFERENCE_TIME maxInterval);

// What a capture stream's thread waits on while it waits for its filter to
// run or for a frame to come: the pin's stop ends such a wait at once, and
// the filter's state changes make it look again. `stopping` is written
// under `mutex`, so a wait that tests it there misses no stop; it may also
// be read without the lock.
struct CaptureWake {
  // Active: the stream may wait again.
  void Start() {
    std::lock_guard guard(mutex);
    stopping = false;
  }
  // Inactive: every wait ends, and none begins.
  void Stop() {
    {
      std::lock_guard guard(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
  // The filter changed state.
  void Wake() {
    { std::lock_guard guard(mutex); }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stopping{false};
};

class CaptureStream : public SourceStream, public IAMStreamConfig, public ISpecifyPropertyPages {
 public:
  CaptureStream(BaseFilter* filter, std::u16string name);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return BasePin::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;
  HRESULT GetPages(CAUUID* pages) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  std::vector<MediaType> ProposedTypes() override;

 protected:
  // Once, from the filter's constructor; the first capability is the
  // initial format.
  void SetCapabilities(std::vector<CaptureCapability> capabilities);
  // The format delivered now; changes only while stopped.
  const MediaType& Current() const { return current_; }
  // The device takes a new format (not yet streaming); a failure keeps the old.
  virtual HRESULT FormatChanged(const MediaType&) { return S_OK; }
  void* QueryPinInterface(REFIID riid) override;
  void OnNewSegment(const Segment&) override {}

 private:
  // The capability's default type at the type's frame interval; false
  // when no capability has its subtype and size or the interval is outside.
  bool Normalise(const AM_MEDIA_TYPE& type, MediaType* normalised) const;

  std::vector<CaptureCapability> capabilities_;
  MediaType current_;
};

// Connects a connected output pin again after its format changed: the
// transforms that intelligent connect put behind it are taken out and the
// graph builder connects the pin to the first filter after them, inserting
// what the new format needs. Needs a stopped graph. When the pin cannot be
// connected again, `restore` puts the old format back and the old chain is
// rebuilt; the failure is returned.
HRESULT ReconnectDownstream(BasePin& output, const std::function<void()>& restore);
