// One handler that the host installs in place of a piece of Windows user
// interface (message box, compressor dialog, property frame), with the
// context it is called with. Installing and reading are serialised; the
// handler itself is called without the lock, since it may block for as long
// as the user looks at it.
#pragma once

#include <mutex>

template <class Handler>
class HostHandler {
 public:
  struct Installed {
    Handler handler;
    void* context;
  };

  void Install(Handler handler, void* context) {
    std::lock_guard guard(lock_);
    installed_ = {handler, context};
  }

  Installed Get() const {
    std::lock_guard guard(lock_);
    return installed_;
  }

 private:
  mutable std::mutex lock_;
  Installed installed_ = {nullptr, nullptr};
};
