#pragma once
// CTranscoder: the creatable object behind ITranscoder. It owns the file transcoder and the
// radio player and routes each call by the mode the last open call set.
#include <memory>

#include "platform/com/server.h"
#include "transcoder/file_transcoder.h"
#include "itranscoder.h"
#include "transcoder/radio_player.h"

namespace qbx::transcoder {

enum TranscoderMode : int { kModeNone = 0, kModeFile = 1, kModeRadio = 2 };

class CTranscoder final : public CUnknown, public ITranscoder {
 public:
  CTranscoder(LPUNKNOWN outer, HRESULT* phr);
  ~CTranscoder() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IDispatch: the methods by name and dispatch id (transcoder_dispatch.cc); no type
  // information.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) override;

  HRESULT CanTranscodeFile(BSTR filename, unsigned char* abilities) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT GetPosition(LONGLONG* timeNow) override;
  HRESULT SetPosition(LONGLONG* timeNow) override;
  HRESULT GetDuration(LONGLONG* totalTime) override;
  HRESULT GetState(ULONG* state) override;
  HRESULT Resume() override;
  HRESULT FastForward(double speed) override;
  HRESULT NormalSpeed() override;
  HRESULT CanTranscodeRadio(BSTR filename, unsigned char* abilities) override;
  HRESULT NumRadioPlaylistEntries(LONG* num) override;
  HRESULT GetRadioPlaylistEntry(LONG index, BSTR* Name, BSTR* Link) override;
  HRESULT SetCallback(unsigned long callbackfunc, unsigned char* user_context) override;
  HRESULT StopSeeking() override;
  HRESULT StartSeeking(char bForward) override;
  HRESULT FastRewind(double speed) override;
  HRESULT SetVideoFormat(unsigned char ucVideoFormat) override;
  HRESULT SetClock(unsigned char bOn) override;
  HRESULT SetAVSync(unsigned char bOn) override;
  HRESULT Ctrl(LONG nCode, LONG* nRet) override;

  int mode() const { return m_nMode; }

 private:
  std::unique_ptr<CFileTranscoder> m_FileTranscoder;
  std::unique_ptr<CQbxRadioPlayer> m_RadioPlayer;
  int m_nMode = kModeNone;
};

// Writes or removes the ProgIDs and the application id; removes the type library and
// interface keys an earlier registration left.
HRESULT register_transcoder(bool registering, const CFactoryTemplate& entry, const char* module_path);

}  // namespace qbx::transcoder
