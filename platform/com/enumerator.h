#pragma once
// One enumerator template for the IEnumXxx interfaces over interface pointers (IEnumFilters,
// IEnumMoniker, ...): Next, Skip, Reset and Clone over a snapshot of the items, each held
// with a reference for the enumerator's life.
#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"

namespace qbx::com {

template <class Enum, class Item>
class ComEnumerator final : public ComObject<ComEnumerator<Enum, Item>, Enum> {
 public:
  // Takes a reference on each item; the caller's own stay with the caller.
  static ComEnumerator* create(const std::vector<Item*>& items) {
    std::vector<ComPtr<Item>> held;
    held.reserve(items.size());
    for (Item* i : items) {
      i->AddRef();
      held.push_back(ComPtr<Item>::adopt(i));
    }
    return new (std::nothrow) ComEnumerator(std::move(held), 0);
  }
  static ComEnumerator* create(std::vector<ComPtr<Item>> items) {
    return new (std::nothrow) ComEnumerator(std::move(items), 0);
  }

  HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) {
      out[n] = items_[pos_++].get();
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    pos_ = std::min(items_.size(), pos_ + count);
    return pos_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Enum** clone) override {
    if (!clone) return E_POINTER;
    auto* c = new (std::nothrow) ComEnumerator(items_, pos_);
    if (!c) return E_OUTOFMEMORY;
    *clone = c;
    return S_OK;
  }

 private:
  friend class ComObject<ComEnumerator<Enum, Item>, Enum>;
  ComEnumerator(std::vector<ComPtr<Item>> items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}
  ~ComEnumerator() = default;

  std::vector<ComPtr<Item>> items_;
  std::size_t pos_;
};

}  // namespace qbx::com
