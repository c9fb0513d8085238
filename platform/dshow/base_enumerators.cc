// The pin and media-type enumerators of the base classes.
#include "platform/dshow/amfilter.h"

#include <new>

// Takes a reference on the filter and on each pin, so the snapshot's pointers stay usable if the
// filter's pin set changes later.
CEnumPins::CEnumPins(CBaseFilter* filter) : filter_(filter) {
  filter_->AddRef();
  int count = filter->GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (!pin) break;
    pin->AddRef();
    pins_.push_back(pin);
  }
}

CEnumPins::CEnumPins(const CEnumPins& other) : filter_(other.filter_), pins_(other.pins_), pos_(other.pos_) {
  filter_->AddRef();
  for (IPin* p : pins_) p->AddRef();
}

CEnumPins::~CEnumPins() {
  for (IPin* p : pins_) p->Release();
  filter_->Release();
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  // Asking for more than one item needs fetched, since the caller could not otherwise learn how
  // many came back.
  if (count > 1 && !fetched) return E_INVALIDARG;
  ULONG n = 0;
  while (n < count && pos_ < pins_.size()) {
    pins[n] = pins_[pos_++];
    pins[n]->AddRef();
    ++n;
  }
  if (fetched) *fetched = n;
  // S_FALSE when the list ran out first; e.g. 3 requested with 2 left fetches 2 and returns
  // S_FALSE.
  return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
  // Skipping past the end leaves the position at the end.
  if (pos_ + count > pins_.size()) {
    pos_ = pins_.size();
    return S_FALSE;
  }
  pos_ += count;
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  pos_ = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** clone) {
  if (!clone) return E_POINTER;
  *clone = new (std::nothrow) CEnumPins(*this);
  return *clone ? S_OK : E_OUTOFMEMORY;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin) : pin_(pin) { pin_->AddRef(); }
CEnumMediaTypes::~CEnumMediaTypes() { pin_->Release(); }

HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (count > 1 && !fetched) return E_INVALIDARG;
  ULONG n = 0;
  while (n < count) {
    CMediaType mt;
    HRESULT hr = pin_->GetMediaType(pos_, &mt);
    if (hr != S_OK) break;  // VFW_S_NO_MORE_ITEMS, or a pin with no types
    ++pos_;
    // Each returned type is a fresh copy the caller owns; a failed copy ends the batch, which then
    // reports S_FALSE.
    types[n] = CreateMediaType(&mt);
    if (!types[n]) break;
    ++n;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG count) {
  while (count--) {
    CMediaType mt;
    // Whether an index exists is found by asking the pin, so each skipped step costs one
    // GetMediaType call.
    if (pin_->GetMediaType(pos_, &mt) != S_OK) return S_FALSE;
    ++pos_;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  pos_ = 0;
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
  if (!clone) return E_POINTER;
  auto* c = new (std::nothrow) CEnumMediaTypes(pin_);
  if (!c) return E_OUTOFMEMORY;
  // The clone takes its own reference on the same pin and starts at the same position.
  c->pos_ = pos_;
  *clone = c;
  return S_OK;
}

