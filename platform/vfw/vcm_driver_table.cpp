// The compressors the VCM knows (installed driver functions in front of the
// built-in FFmpeg ones) and the compressors that are open.
#include "vcm_ffmpeg_compressor.h"
#include "vcm_fourcc.h"

#include <platform/vcm.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Driver {
  ICINFO info;
  DRIVERPROC proc;
};

// One open compressor. Messages to it are serialised; its driver function
// stays valid after ICRemove because functions outlive their installation.
struct OpenCompressor {
  std::recursive_mutex lock;
  DRIVERPROC proc = nullptr;
  DWORD_PTR driverId = 0;
  HDRVR hdrvr = nullptr;
  // Set by ICClose, for a message that found the compressor just before it
  // was closed and waited for it.
  bool closed = false;
};

class DriverTable {
 public:
  static DriverTable& Instance() {
    static DriverTable table;
    return table;
  }

  // The compressors of a type in listing order: installed first, then the
  // built-ins that no installed driver hides.
  std::vector<Driver> List(DWORD fccType) {
    std::lock_guard guard(lock_);
    std::vector<Driver> list;
    for (const Driver& d : installed_)
      if (TypeMatches(fccType, d.info.fccType)) list.push_back(d);
    for (const Driver& d : builtins_) {
      if (!TypeMatches(fccType, d.info.fccType)) continue;
      bool hidden = std::any_of(installed_.begin(), installed_.end(), [&](const Driver& i) {
        return SameFourcc(i.info.fccType, d.info.fccType) && SameFourcc(i.info.fccHandler, d.info.fccHandler);
      });
      if (!hidden) list.push_back(d);
    }
    return list;
  }

  bool Find(DWORD fccType, DWORD fccHandler, Driver* out) {
    for (const Driver& d : List(fccType)) {
      if (SameFourcc(d.info.fccHandler, fccHandler)) {
        *out = d;
        return true;
      }
    }
    return false;
  }

  bool Install(const Driver& driver) {
    std::lock_guard guard(lock_);
    if (FindInstalled(driver.info.fccType, driver.info.fccHandler) != installed_.end()) return false;
    installed_.push_back(driver);
    return true;
  }

  bool Remove(DWORD fccType, DWORD fccHandler) {
    std::lock_guard guard(lock_);
    auto it = FindInstalled(fccType, fccHandler);
    if (it == installed_.end()) return false;
    installed_.erase(it);
    return true;
  }

  // Handles are reserved before the driver is asked to open, so that it
  // knows its handle from the first message.
  uintptr_t ReserveHandle() {
    std::lock_guard guard(lock_);
    return nextHandle_++;
  }

  // False when the table cannot grow.
  bool Add(uintptr_t handle, std::shared_ptr<OpenCompressor> compressor) try {
    std::lock_guard guard(lock_);
    open_.emplace(handle, std::move(compressor));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }

  // Null for a handle that is not open.
  std::shared_ptr<OpenCompressor> Get(HIC hic) {
    std::lock_guard guard(lock_);
    auto it = open_.find(reinterpret_cast<uintptr_t>(hic));
    return it == open_.end() ? nullptr : it->second;
  }

  std::shared_ptr<OpenCompressor> Take(HIC hic) {
    std::lock_guard guard(lock_);
    auto it = open_.find(reinterpret_cast<uintptr_t>(hic));
    if (it == open_.end()) return nullptr;
    std::shared_ptr<OpenCompressor> compressor = std::move(it->second);
    open_.erase(it);
    return compressor;
  }

 private:
  DriverTable() {
    for (const ICINFO& info : FfmpegCompressorInfos()) builtins_.push_back(Driver{info, FfmpegCompressorProc});
  }

  static bool TypeMatches(DWORD wanted, DWORD type) { return wanted == 0 || SameFourcc(wanted, type); }

  std::vector<Driver>::iterator FindInstalled(DWORD fccType, DWORD fccHandler) {
    return std::find_if(installed_.begin(), installed_.end(), [&](const Driver& d) {
      return SameFourcc(d.info.fccType, fccType) && SameFourcc(d.info.fccHandler, fccHandler);
    });
  }

  std::mutex lock_;
  std::vector<Driver> builtins_;
  std::vector<Driver> installed_;
  std::map<uintptr_t, std::shared_ptr<OpenCompressor>> open_;
  // Handles count up and are never reused, so a stale handle stays invalid.
  uintptr_t nextHandle_ = 0x10000;
};

bool IsDriverMessage(UINT msg) {
  return msg >= DRV_LOAD && msg <= DRV_FREE;
}

// Sends the closing messages of one open compressor.
void CloseDriver(OpenCompressor& c, bool opened) {
  if (opened) c.proc(c.driverId, c.hdrvr, DRV_CLOSE, 0, 0);
  c.proc(0, c.hdrvr, DRV_DISABLE, 0, 0);
  c.proc(0, c.hdrvr, DRV_FREE, 0, 0);
}

void CopyDescription(WCHAR* out, size_t capacity, const char* text) {
  size_t i = 0;
  for (; text && text[i] && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

}  // namespace

// The calls below answer a failed allocation with their failure result: an
// exception must not leave a C interface.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) try {
  if (!lpicinfo) return FALSE;
  std::vector<Driver> list = DriverTable::Instance().List(fccType);
  if (fccHandler < list.size()) {
    *lpicinfo = list[fccHandler].info;
    return TRUE;
  }
  Driver driver;
  if (!DriverTable::Instance().Find(fccType, fccHandler, &driver)) return FALSE;
  *lpicinfo = driver.info;
  return TRUE;
} catch (const std::bad_alloc&) {
  return FALSE;
}

BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags) try {
  if (wFlags != ICINSTALL_FUNCTION || !lParam || !fccType || !fccHandler) return FALSE;
  Driver driver{};
  driver.proc = reinterpret_cast<DRIVERPROC>(lParam);
  driver.info.dwSize = sizeof(ICINFO);
  driver.info.fccType = fccType;
  driver.info.fccHandler = fccHandler;
  driver.info.dwVersionICM = ICVERSION;
  FourccToName(fccHandler, driver.info.szName, std::size(driver.info.szName));
  CopyDescription(driver.info.szDescription, std::size(driver.info.szDescription), szDesc);
  return DriverTable::Instance().Install(driver) ? TRUE : FALSE;
} catch (const std::bad_alloc&) {
  return FALSE;
}

BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT /*wFlags*/) {
  return DriverTable::Instance().Remove(fccType, fccHandler) ? TRUE : FALSE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) try {
  DriverTable& table = DriverTable::Instance();
  Driver driver;
  if (!table.Find(fccType, fccHandler, &driver)) return nullptr;
  auto compressor = std::make_shared<OpenCompressor>();
  compressor->proc = driver.proc;
  uintptr_t handle = table.ReserveHandle();
  compressor->hdrvr = reinterpret_cast<HDRVR>(handle);
  if (!driver.proc(0, compressor->hdrvr, DRV_LOAD, 0, 0)) return nullptr;
  driver.proc(0, compressor->hdrvr, DRV_ENABLE, 0, 0);
  ICOPEN open{};
  open.dwSize = sizeof(ICOPEN);
  open.fccType = driver.info.fccType;
  open.fccHandler = driver.info.fccHandler;
  open.dwVersion = ICVERSION;
  open.dwFlags = wMode;
  compressor->driverId =
      static_cast<DWORD_PTR>(driver.proc(0, compressor->hdrvr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
  if (!compressor->driverId) {
    CloseDriver(*compressor, false);
    return nullptr;
  }
  if (!table.Add(handle, compressor)) {
    CloseDriver(*compressor, true);
    return nullptr;
  }
  return reinterpret_cast<HIC>(handle);
} catch (const std::bad_alloc&) {
  return nullptr;
}

LRESULT ICClose(HIC hic) {
  std::shared_ptr<OpenCompressor> compressor = DriverTable::Instance().Take(hic);
  if (!compressor) return ICERR_BADHANDLE;
  std::lock_guard guard(compressor->lock);
  CloseDriver(*compressor, true);
  compressor->closed = true;
  return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  std::shared_ptr<OpenCompressor> compressor = DriverTable::Instance().Get(hic);
  if (!compressor) return ICERR_BADHANDLE;
  // The open and close messages belong to ICOpen and ICClose; sent by hand
  // they would free the driver's instance under the handle.
  if (IsDriverMessage(msg)) return ICERR_UNSUPPORTED;
  std::lock_guard guard(compressor->lock);
  if (compressor->closed) return ICERR_BADHANDLE;
  return compressor->proc(compressor->driverId, compressor->hdrvr, msg, static_cast<LPARAM>(dw1),
                          static_cast<LPARAM>(dw2));
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
  if (!picinfo || cb == 0) return 0;
  ICINFO info{};
  info.dwSize = sizeof(ICINFO);
  LRESULT filled = ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(&info), sizeof(ICINFO));
  if (filled <= 0) return 0;
  size_t bytes = std::min<size_t>({static_cast<size_t>(filled), sizeof(ICINFO), cb});
  std::memcpy(picinfo, &info, bytes);
  return static_cast<LRESULT>(bytes);
}
