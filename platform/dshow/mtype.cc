/*
 * Keeps the two things an AM_MEDIA_TYPE owns together: a CoTaskMemAlloc format block sized by
 * cbFormat, and a reference on pUnk. CopyMediaType makes deep copies that take their own
 * reference, and FreeMediaType gives both back. CMediaType::Set copies into a temporary before
 * freeing its own fields, so a failed copy leaves the target as it was. The format-buffer members
 * replace pbFormat and cbFormat as a pair and zero-fill any new memory.
 */
#include "platform/dshow/mtype.h"

#include <cstring>

#include "platform/com/memory.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  // The block is freed when either field is set, so a size without a pointer still ends up as an
  // empty pair.
  if (mt.cbFormat != 0 || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // On failure pUnk is cleared, so the target holds no pointer it never took a reference on.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A size with no block, or a block with size 0, both become an empty format.
    target->cbFormat = 0;
    target->pbFormat = nullptr;
  }
  // The reference is added only after the copy has succeeded, so the failure path takes none.
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  // The record itself comes from CoTaskMemAlloc so that DeleteMediaType can free it.
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* major_type) {
  InitMediaType();
  if (major_type) majortype = *major_type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE() {
  InitMediaType();
  CopyMediaType(this, &other);
}

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE() {
  InitMediaType();
  CopyMediaType(this, &other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  Set(other);
  return *this;
}

bool CMediaType::operator==(const CMediaType& other) const {
  // Only the three GUIDs and the format bytes count. The sample size and the fixed and temporal
  // flags are ignored.
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& other) { return Set(static_cast<const AM_MEDIA_TYPE&>(other)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  // Self-assignment must return early, because freeing this first would free the source.
  if (&other == this) return S_OK;
  AM_MEDIA_TYPE copy;
  HRESULT hr = CopyMediaType(&copy, &other);
  if (FAILED(hr)) return hr;
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  // A size of 0 only marks the samples as variable. lSampleSize keeps its old value, but
  // GetSampleSize then reports 0.
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  // With a length of 0, AllocFormatBuffer empties the buffer and returns null, so this returns
  // FALSE.
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) std::memcpy(pbFormat, format, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // Asking for the same size again reuses the block as it is, without zeroing it as a fresh block
  // would be.
  if (cbFormat == length && pbFormat) return pbFormat;
  BYTE* fresh = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!fresh) return nullptr;
  std::memset(fresh, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = fresh;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  BYTE* fresh = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!fresh) return nullptr;
  std::memset(fresh, 0, length);
  // Only the smaller of the two sizes is copied. Example: growing from 8 to 16 keeps the first 8
  // bytes and leaves the other 8 zero.
  if (pbFormat) std::memcpy(fresh, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = fresh;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::InitMediaType() {
  // Only the AM_MEDIA_TYPE base is cleared, so this drops any owned block or reference without
  // freeing it.
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  // In the partial type, GUID_NULL fields match anything. A formattype that is given also requires
  // the same size and format bytes.
  if (partial->majortype != GUID_NULL && majortype != partial->majortype) return FALSE;
  if (partial->subtype != GUID_NULL && subtype != partial->subtype) return FALSE;
  if (partial->formattype != GUID_NULL) {
    if (formattype != partial->formattype || cbFormat != partial->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
