// A fake in-process server for the COM tests.
#include "platform/com/tests/fake_server.h"

#include <new>

namespace {

// Built on CUnknown, which takes the outer object for aggregation; NonDelegatingQueryInterface
// answers IID_IFakeThing and leaves other IIDs to CUnknown.
class FakeThing final : public CUnknown, public IFakeThing {
 public:
  explicit FakeThing(LPUNKNOWN outer) : CUnknown("FakeThing", outer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFakeThing) return GetInterface(static_cast<IFakeThing*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT Answer(LONG* value) override {
    if (!value) return E_POINTER;
    *value = 42;
    return S_OK;
  }
  HRESULT Alive(LONG* count) override {
    if (!count) return E_POINTER;
    *count = CBaseObject::ObjectsActive();
    return S_OK;
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // With nothrow new, a failed allocation returns null and sets E_OUTOFMEMORY in phr instead of
    // throwing.
    auto* obj = new (std::nothrow) FakeThing(outer);
    if (!obj && phr) *phr = E_OUTOFMEMORY;
    return obj;
  }
};

constexpr GUID kMajor = qbx::com::guid("{73646976-0000-0010-8000-00AA00389B71}");
constexpr GUID kMinor = qbx::com::guid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
// The input pin lists both type pairs and the output pin only the first, through the counts 2 and
// 1 in kPins.
const REGPINTYPES kTypes[] = {{&kMajor, &kMinor}, {&kMajor, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_FakeFilter, u"Fake Filter", MERIT_UNLIKELY, 2, kPins};

}  // namespace

// The second entry also carries kFilter, so registering writes filter data for it, but both
// entries create a FakeThing.
CFactoryTemplate g_Templates[] = {
    {u"Fake Thing", &CLSID_FakeThing, FakeThing::CreateInstance},
    {u"Fake Filter", &CLSID_FakeFilter, FakeThing::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
