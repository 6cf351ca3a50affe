// An owning holder for one COM reference: released on every path, so a
// function that takes several references needs no release ladder.
#pragma once

#include <platform/com.h>

#include <cstddef>
#include <utility>

template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  explicit ComPtr(I* owned) : p_(owned) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Adds a reference of its own to a pointer it only borrows.
  static ComPtr Retain(I* borrowed) {
    if (borrowed) borrowed->AddRef();
    return ComPtr(borrowed);
  }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ComPtr& held, std::nullptr_t) { return held.p_ == nullptr; }
  friend bool operator==(const ComPtr& held, const I* raw) { return held.p_ == raw; }

  // For out-parameters: drops what is held and hands out the slot.
  I** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // Gives the reference to the caller.
  I* detach() { return std::exchange(p_, nullptr); }

  void reset() {
    if (I* old = std::exchange(p_, nullptr)) old->Release();
  }

  // QueryInterface for J; empty when the object does not have it.
  template <class J>
  ComPtr<J> As() const {
    ComPtr<J> out;
    if (p_) p_->QueryInterface(J::iid, out.put_void());
    return out;
  }

 private:
  I* p_ = nullptr;
};
