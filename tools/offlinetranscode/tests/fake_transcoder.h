#pragma once
// The test transcoder's own interface: what a test scripts and reads back.
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

inline constexpr IID IID_IFakeTranscoder = qbx::com::guid("{5B0E8F61-2C4A-4D7E-9A13-7F0C2D9E4B11}");

// A file's chunks are its own bytes, in 4,096-byte pieces; its duration is 3 s and the
// position follows the bytes sent. A file starting with "CORRUPT" cannot be transcoded.
// A station sends bytes i % 251 (i counting from its first Start) until Stop. Stop keeps
// the place: a later Start goes on from there, as the real object does.
struct IFakeTranscoder : public IUnknown {
  virtual HRESULT SetStartResult(HRESULT hr) = 0;
  virtual HRESULT SetChunkDelay(LONG ms) = 0;
  // One line per call: "CanTranscodeFile <path>", "CanTranscodeRadio <text>", "Start",
  // "Stop", "SetCallback <0|1>", "SetClock <n>".
  virtual HRESULT GetLog(BSTR* log) = 0;
};
QBX_DECLARE_IID(IFakeTranscoder, IID_IFakeTranscoder);

inline constexpr LONGLONG kFakeDuration = 30'000'000;
