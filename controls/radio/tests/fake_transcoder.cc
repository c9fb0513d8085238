// A transcoder for the radio control's tests: its radio check refuses links that start
// with "BAD"; everything else it does not do.
#include <new>
#include <string>

#include "platform/com/server.h"
#include "transcoder/itranscoder.h"

namespace {

class FakeTranscoder final : public CUnknown, public ITranscoder {
 public:
  explicit FakeTranscoder(LPUNKNOWN outer) : CUnknown("FakeTranscoder", outer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_ITranscoder || riid == IID_IDispatch) return GetInterface(static_cast<ITranscoder*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* obj = new (std::nothrow) FakeTranscoder(outer);
    if (!obj && phr) *phr = E_OUTOFMEMORY;
    return obj;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT CanTranscodeFile(BSTR, unsigned char*) override { return E_NOTIMPL; }
  HRESULT CanTranscodeRadio(BSTR link, unsigned char*) override {
    const std::string text = qbx::com::bstr_to_utf8(link);
    return text.empty() || text.rfind("BAD", 0) == 0 ? static_cast<HRESULT>(0xA0140030) : S_OK;
  }
  HRESULT Start() override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT Pause() override { return E_NOTIMPL; }
  HRESULT GetPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetState(ULONG*) override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT FastForward(double) override { return E_NOTIMPL; }
  HRESULT NormalSpeed() override { return E_NOTIMPL; }
  HRESULT NumRadioPlaylistEntries(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRadioPlaylistEntry(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT SetCallback(unsigned long, unsigned char*) override { return E_NOTIMPL; }
  HRESULT StopSeeking() override { return E_NOTIMPL; }
  HRESULT StartSeeking(char) override { return E_NOTIMPL; }
  HRESULT FastRewind(double) override { return E_NOTIMPL; }
  HRESULT SetVideoFormat(unsigned char) override { return E_NOTIMPL; }
  HRESULT SetClock(unsigned char) override { return E_NOTIMPL; }
  HRESULT SetAVSync(unsigned char) override { return E_NOTIMPL; }
  HRESULT Ctrl(LONG, LONG*) override { return E_NOTIMPL; }
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Fake Transcoder", &CLSID_Transcoder, FakeTranscoder::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
