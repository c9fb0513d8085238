/*
 * Builds test filters whose pins come from a list of descriptions. Each input accepts only the
 * listed major types, or any type when its list is empty. Each output offers its listed majors in
 * order, each with a null subtype. FakeFilter owns its pins and hands them out by index, and make
 * returns it already holding the caller's reference.
 */
#include "transcoder/tests/fake_filters.h"

namespace qbx::transcoder::testing {
namespace {

// Enumerates the listed majors in order. A negative position is an invalid argument, and the
// position one past the end ends the enumeration. Each type carries only its major with a null
// subtype, so a match can only turn on the major.
HRESULT type_at(const std::vector<GUID>& majors, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(majors.size())) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&majors[position]);
  mt->SetSubtype(&MEDIASUBTYPE_NULL);
  return S_OK;
}

// An empty list takes any type. Otherwise a type is taken when its major is listed, whatever its
// subtype.
bool takes(const std::vector<GUID>& majors, const CMediaType* mt) {
  if (majors.empty()) return true;
  for (const GUID& g : majors)
    if (mt->majortype == g) return true;
  return false;
}

class FakeInput : public CBaseInputPin {
 public:
  FakeInput(CBaseFilter* f, CCritSec* lock, std::vector<GUID> majors)
      : CBaseInputPin("fake in", f, lock, &hr_, u"In"), majors_(std::move(majors)) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return takes(majors_, mt) ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* mt) override { return type_at(majors_, position, mt); }

 private:
  HRESULT hr_ = S_OK;
  std::vector<GUID> majors_;
};

class FakeOutput : public CBaseOutputPin {
 public:
  FakeOutput(CBaseFilter* f, CCritSec* lock, std::vector<GUID> majors)
      : CBaseOutputPin("fake out", f, lock, &hr_, u"Out"), majors_(std::move(majors)) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return takes(majors_, mt) ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* mt) override { return type_at(majors_, position, mt); }
  // Asks for one 16-byte buffer. The properties the allocator grants land in a local and are
  // dropped, so only SetProperties' result is returned.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 1;
    request->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }

 private:
  HRESULT hr_ = S_OK;
  std::vector<GUID> majors_;
};

}  // namespace

// The pins share the filter's lock and keep the order given, so pin n is the nth description.
FakeFilter::FakeFilter(const std::vector<FakePin>& pins) : CBaseFilter("fake", nullptr, &lock_, CLSID_FakeFilter) {
  for (const FakePin& p : pins) {
    if (p.direction == PINDIR_INPUT) pins_.push_back(std::make_unique<FakeInput>(this, &lock_, p.majors));
    else pins_.push_back(std::make_unique<FakeOutput>(this, &lock_, p.majors));
  }
}

FakeFilter::~FakeFilter() = default;

CBasePin* FakeFilter::GetPin(int n) {
  // Any index outside the pins, negative ones included, gives null.
  return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)].get() : nullptr;
}

// The caller receives the one reference added here and releases it when done.
FakeFilter* FakeFilter::make(const std::vector<FakePin>& pins) {
  auto* f = new FakeFilter(pins);
  f->AddRef();
  return f;
}

}  // namespace qbx::transcoder::testing
