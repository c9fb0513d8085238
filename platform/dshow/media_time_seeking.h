#pragma once
// IMediaSeeking with media time (100 ns) as its only time format: the format calls and
// the capability check every seeker here answers alike. Positions stay the deriver's.
#include "platform/dshow/interfaces.h"

class CMediaTimeSeeking : public IMediaSeeking {
 public:
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                            const GUID* source_format) override;
};
