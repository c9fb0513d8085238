#pragma once
// The base of the test stand-ins for the transcoder object: every call answers
// E_NOTIMPL until a stand-in overrides it, so each one writes only what its tests use.
#include <new>

#include "platform/com/server.h"
#include "itranscoder.h"

namespace qbx::testkit {

class TranscoderStub : public CUnknown, public ITranscoder {
 public:
  explicit TranscoderStub(LPUNKNOWN outer) : CUnknown("FakeTranscoder", outer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    // IDispatch is answered with the same ITranscoder pointer; any other interface goes to
    // CUnknown.
    if (riid == IID_ITranscoder || riid == IID_IDispatch) return GetInterface(static_cast<ITranscoder*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }
  // The class factory's creator for a stand-in T made from its outer object alone.
  template <class T>
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) {
    // Allocation failure returns null and sets *phr to E_OUTOFMEMORY; success leaves *phr
    // untouched.
    auto* obj = new (std::nothrow) T(outer);
    if (!obj && phr) *phr = E_OUTOFMEMORY;
    return obj;
  }

  // IDispatch: no type information.
  HRESULT GetTypeInfoCount(UINT* count) override {
    // Reports zero type infos with S_OK, so a caller asking for type information learns that none
    // exists instead of seeing a failure.
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT CanTranscodeFile(BSTR, unsigned char*) override { return E_NOTIMPL; }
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
  HRESULT CanTranscodeRadio(BSTR, unsigned char*) override { return E_NOTIMPL; }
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

}  // namespace qbx::testkit
