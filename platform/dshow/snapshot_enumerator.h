// An enumerator over a snapshot taken when it was made; serves IEnumFilters,
// IEnumPins, IEnumMediaTypes and every enumerator of the same shape. What a
// caller receives for each entry comes from the policy:
//   Policy::Stored  what the snapshot holds per entry (copyable, for Clone)
//   Policy::Out     the type Next hands out
//   Policy::HandOut(const Stored&) -> Out, null when it cannot be made
#pragma once

#include <platform/com.h>

#include <new>
#include <vector>

template <class IEnum, class Policy>
class SnapshotEnumerator : public ComObject<IEnum> {
 public:
  using Stored = typename Policy::Stored;
  using Out = typename Policy::Out;

  explicit SnapshotEnumerator(std::vector<Stored> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      out[n] = Policy::HandOut(items_[position_]);
      if (!out[n]) break;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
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
    *clone = new (std::nothrow) SnapshotEnumerator(items_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<Stored> items_;
  size_t position_;
};

// An interface pointer held with one reference for as long as it is stored.
template <class Item>
class HeldInterface {
 public:
  explicit HeldInterface(Item* item) : item_(item) { item_->AddRef(); }
  HeldInterface(const HeldInterface& other) : HeldInterface(other.item_) {}
  HeldInterface& operator=(const HeldInterface& other) {
    HeldInterface copy(other);
    std::swap(item_, copy.item_);
    return *this;
  }
  ~HeldInterface() { item_->Release(); }
  Item* get() const { return item_; }

 private:
  Item* item_;
};

// Entries are interfaces; each one handed out carries a reference.
template <class Item>
struct InterfaceEntries {
  using Stored = HeldInterface<Item>;
  using Out = Item*;
  static Item* HandOut(const Stored& held) {
    held.get()->AddRef();
    return held.get();
  }
};

template <class IEnum, class Item>
IEnum* NewInterfaceEnumerator(const std::vector<Item*>& items) {
  std::vector<HeldInterface<Item>> held;
  held.reserve(items.size());
  for (Item* item : items) held.emplace_back(item);
  return new (std::nothrow) SnapshotEnumerator<IEnum, InterfaceEntries<Item>>(std::move(held));
}
