/*
 * Frames a filter's persisted record behind a version head of 12 UTF-16 characters. Save writes
 * GetSoftwareVersion through WriteInt and then calls WriteToStream. Load reads the head into
 * mPS_dwFileVersion through ReadInt and then calls ReadFromStream, and clears the dirty flag only
 * when that succeeds.
 */
#include "platform/dshow/persist_stream.h"

#include <cstdio>

CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

HRESULT CPersistStream::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = S_OK;
  mPS_dwFileVersion = DWORD(ReadInt(stream, hr));
  if (FAILED(hr)) return hr;
  hr = ReadFromStream(stream);
  if (SUCCEEDED(hr)) SetDirty(FALSE);
  return hr;
}

HRESULT CPersistStream::Save(IStream* stream, BOOL clear_dirty) {
  if (!stream) return E_POINTER;
  HRESULT hr = WriteInt(stream, int(GetSoftwareVersion()));
  if (FAILED(hr)) return hr;
  hr = WriteToStream(stream);
  if (FAILED(hr)) return hr;
  if (clear_dirty) SetDirty(FALSE);
  return S_OK;
}

HRESULT CPersistStream::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  // The head adds 24 bytes to whatever size the filter reports.
  size->QuadPart = ULONGLONG(SizeMax()) + 12 * sizeof(WCHAR);
  return S_OK;
}

HRESULT WriteInt(IStream* stream, int n) {
  char text[32];
  // The sign counts toward the width. Example: -5 becomes "-0000000005 ", and even INT_MIN fills
  // exactly 11 characters plus the space.
  std::snprintf(text, sizeof text, "%011d ", n);
  WCHAR wide[12];
  for (int i = 0; i < 12; ++i) wide[i] = WCHAR(static_cast<unsigned char>(text[i]));
  return stream->Write(wide, sizeof wide, nullptr);
}

int ReadInt(IStream* stream, HRESULT& hr) {
  WCHAR wide[12];
  ULONG got = 0;
  hr = stream->Read(wide, sizeof wide, &got);
  if (FAILED(hr)) return 0;
  if (got != sizeof wide) {
    hr = E_FAIL;
    return 0;
  }
  long long value = 0;
  bool negative = false;
  int i = 0;
  while (i < 12 && wide[i] == u' ') ++i;
  if (i < 12 && wide[i] == u'-') {
    negative = true;
    ++i;
  }
  // Digits are read up to the first other character, which must be a space or the end of the 12.
  // Example: "12a" fails with E_FAIL.
  for (; i < 12 && wide[i] >= u'0' && wide[i] <= u'9'; ++i) value = value * 10 + (wide[i] - u'0');
  if (i < 12 && wide[i] != u' ') {
    hr = E_FAIL;
    return 0;
  }
  hr = S_OK;
  return int(negative ? -value : value);
}
