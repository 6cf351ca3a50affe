// An enumerator over a snapshot of interface pointers, each held with one
// reference; serves IEnumFilters, IEnumPins and every enumerator of the same
// shape.
#pragma once

#include <platform/com.h>

#include <vector>

// The items must not be null. position_ runs from 0 to items_.size(), where the enumeration is at
// its end.
template <class IEnum, class Item>
class InterfaceEnumerator : public ComObject<IEnum> {
 public:
  explicit InterfaceEnumerator(const std::vector<Item*>& items, size_t position = 0)
      : items_(items), position_(position) {
    for (Item* item : items_) item->AddRef();
  }
  ~InterfaceEnumerator() override {
    for (Item* item : items_) item->Release();
  }

  HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
    // The caller may leave out `fetched` only when asking for at most one item, since S_OK or
    // S_FALSE then tells the count.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      out[n] = items_[position_];
      // The caller gets a reference of its own, which outlasts the enumerator.
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Comparing with what is left avoids overflowing the position: with three items and position
    // 1, Skip(5) moves to 3 and returns S_FALSE.
    size_t left = items_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** clone) override {
    if (!clone) return E_POINTER;
    *clone = new (std::nothrow) InterfaceEnumerator(items_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<Item*> items_;
  size_t position_;
};
