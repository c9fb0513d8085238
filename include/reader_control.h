#pragma once
// ReaderControl: the reader filter's own interface, in its slot order. Where a method
// gives a value, the value is its result itself.
#include "platform/base/win_types.h"
#include "platform/com/unknown.h"

inline constexpr IID IID_ReaderControl = qbx::com::guid("{F67868A0-58B8-11D4-98B2-00A0C9EE6FD9}");

struct ReaderControl : public IUnknown {
  virtual HRESULT SignalReader(LONG ignored) = 0;      // 3
  virtual LONG IsReading() = 0;                        // 4
  virtual LONG GetPositionKB() = 0;                    // 5: milliseconds of stream
  virtual HRESULT SeekKB(LONGLONG kilobytes) = 0;      // 6
  virtual HRESULT LoadFile(LPCWSTR name) = 0;          // 7
  virtual HRESULT GetFileName(LPWSTR buffer260) = 0;   // 8
  virtual HRESULT GetSizeMB(DWORD* megabytes) = 0;     // 9
  virtual LONG IsOpen() = 0;                           // 10
  virtual LONG IsAvailable() = 0;                      // 11
  virtual LONG GetStreamKind() = 0;                    // 12
  virtual LONG GetFollowFlag() = 0;                    // 13
  virtual HRESULT SetFollowValue(ULONG_PTR writer) = 0;  // 14: a TimeShiftWriter, or 0
  virtual HRESULT ResetReader() = 0;                   // 15
};
QBX_DECLARE_IID(ReaderControl, IID_ReaderControl);
