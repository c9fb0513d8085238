/*
 * Implements the time-format part of IMediaSeeking for a seeker that knows only
 * TIME_FORMAT_MEDIA_TIME. Queries for other formats answer S_FALSE, setting one fails, and
 * conversion copies the value because source and target are always the same format.
 * CheckCapabilities narrows the asked bits through the deriver's GetCapabilities.
 */
#include "platform/dshow/media_time_seeking.h"

#include "platform/dshow/guids.h"

// Only what the deriver can do; S_FALSE when some of the asked capabilities are missing.
HRESULT CMediaTimeSeeking::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  DWORD wanted = *capabilities;
  *capabilities &= have;
  // Example: asking 0b101 when 0b001 is supported leaves 1 and returns S_FALSE; asking 0b100
  // leaves 0 and returns E_FAIL.
  return *capabilities == wanted ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}

HRESULT CMediaTimeSeeking::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CMediaTimeSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

// The current format never changes, so it is always the preferred one.
HRESULT CMediaTimeSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CMediaTimeSeeking::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT CMediaTimeSeeking::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  // Setting media time again succeeds; every other format is refused.
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// A null format is the current one, media time.
HRESULT CMediaTimeSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                                            const GUID* source_format) {
  if (!target) return E_POINTER;
  bool target_ok = !target_format || *target_format == TIME_FORMAT_MEDIA_TIME;
  bool source_ok = !source_format || *source_format == TIME_FORMAT_MEDIA_TIME;
  if (!target_ok || !source_ok) return E_INVALIDARG;
  *target = source;
  return S_OK;
}
