#pragma once
// QbxTranscoder's interface, shared by the object and its clients (the streaming server,
// the offline transcoder, the radio control). Vtable order is the wire: keep it.
#include <cstdint>
#include "platform/com/dispatch.h"

inline constexpr CLSID CLSID_Transcoder = qbx::com::guid("{80DF9CE4-D503-4B98-AE0C-21336303D865}");
inline constexpr IID IID_ITranscoder = qbx::com::guid("{EF13FD4D-B010-4F93-B1CA-084975530203}");
inline constexpr GUID LIBID_QbxTranscoderLib = qbx::com::guid("{BD09D6A1-08DA-4FCA-AB21-70EFC10669DF}");

// One encoded chunk: valid only during the call. The result is ignored.
using TranscoderDataCallback = void (*)(std::uint8_t* data, std::uint32_t length, std::uint8_t* user_context);

struct ITranscoder : public IDispatch {
  virtual HRESULT CanTranscodeFile(BSTR filename, unsigned char* abilities) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT GetPosition(LONGLONG* timeNow) = 0;
  virtual HRESULT SetPosition(LONGLONG* timeNow) = 0;
  virtual HRESULT GetDuration(LONGLONG* totalTime) = 0;
  virtual HRESULT GetState(ULONG* state) = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT FastForward(double speed) = 0;
  virtual HRESULT NormalSpeed() = 0;
  virtual HRESULT CanTranscodeRadio(BSTR filename, unsigned char* abilities) = 0;
  virtual HRESULT NumRadioPlaylistEntries(LONG* num) = 0;
  virtual HRESULT GetRadioPlaylistEntry(LONG index, BSTR* Name, BSTR* Link) = 0;
  // callbackfunc is a TranscoderDataCallback's address (unsigned long holds a pointer on LP64).
  virtual HRESULT SetCallback(unsigned long callbackfunc, unsigned char* user_context) = 0;
  virtual HRESULT StopSeeking() = 0;
  virtual HRESULT StartSeeking(char bForward) = 0;
  virtual HRESULT FastRewind(double speed) = 0;
  virtual HRESULT SetVideoFormat(unsigned char ucVideoFormat) = 0;
  virtual HRESULT SetClock(unsigned char bOn) = 0;
  virtual HRESULT SetAVSync(unsigned char bOn) = 0;
  virtual HRESULT Ctrl(LONG nCode, LONG* nRet) = 0;
};
QBX_DECLARE_IID(ITranscoder, IID_ITranscoder);
