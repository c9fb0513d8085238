// CMediaSample, CBaseAllocator and CMemAllocator.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dshow/amfilter.h"

// ---- CMediaSample

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* allocator, HRESULT* phr, LPBYTE buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {
  // A negative length is the only failure reported; otherwise *phr is left as the caller set it,
  // and the buffer pointer and length are stored either way.
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

// Frees any media type still attached by SetMediaType that Release did not already clear.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IMediaSample) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IMediaSample*>(this);
  AddRef();
  return S_OK;
}

ULONG CMediaSample::AddRef() { return ULONG(++m_cRef); }

ULONG CMediaSample::Release() {
  LONG left = --m_cRef;
  // At zero the per-use state is cleared before the sample goes back to the free list: the
  // attached type, the flags, the type-specific flags and the stream id. The next GetBuffer caller
  // therefore sees a blank sample. Old times stay in the fields but read as unset because their
  // validity flags are gone.
  if (left == 0) {
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = 0;
    m_pAllocator->ReleaseBuffer(this);
  }
  return ULONG(left);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_pBuffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_Start;
  // Without a stop time the end reported is start + 1, with the success code VFW_S_NO_STOP_TIME;
  // e.g. a start of 400 gives an end of 401.
  if (!(m_dwFlags & Sample_StopValid)) {
    *end = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // A null start clears both validity flags whatever end is; a start with a null end keeps the
  // start and clears only the stop flag.
  if (!start) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *start;
  m_dwFlags |= Sample_TimeValid;
  if (end) {
    m_End = *end;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetSyncPoint(BOOL on) {
  m_dwFlags = on ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~Sample_SyncPoint);
  return S_OK;
}
HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetPreroll(BOOL on) {
  m_dwFlags = on ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~Sample_Preroll);
  return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetDiscontinuity(BOOL on) {
  m_dwFlags = on ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~Sample_Discontinuity);
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  // The accepted range is 0..m_cbBuffer inclusive; e.g. with a 4096-byte buffer, 4096 is accepted
  // and 4097 returns VFW_E_BUFFER_OVERFLOW.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  // A type is returned only while Sample_TypeChanged is set, as a new copy the caller owns;
  // S_FALSE with null means the type did not change.
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
    *mt = nullptr;
    return S_FALSE;
  }
  *mt = CreateMediaType(m_pMediaType);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
  // The old type is always dropped first, so a failed copy leaves no type and the flag clear
  // rather than the previous type.
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (!mt) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(mt);
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = m_MediaStart;
  *end = m_MediaStart + m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  // A start without an end is rejected here, while a null start alone just marks the media time
  // unset.
  if (!end) return E_POINTER;
  m_MediaStart = *start;
  // Stored as end minus start, in a LONG.
  m_MediaEnd = LONG(*end - *start);
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---- CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN unk, HRESULT*) : CUnknown(name, unk) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(m_mutex);
  // Properties may change only while decommitted and with every sample back. The request is echoed
  // unchanged into actual, and m_bChanged makes the next Commit rebuild the samples.
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != LONG(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
  *actual = *request;
  m_lCount = request->cBuffers;
  m_lSize = request->cbBuffer;
  m_lAlignment = request->cbAlign;
  m_lPrefix = request->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_mutex);
  props->cBuffers = m_lCount;
  props->cbBuffer = m_lSize;
  props->cbAlign = m_lAlignment;
  props->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard lock(m_mutex);
  if (m_bCommitted) return S_OK;
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  // Cancels a pending decommit, so later ReleaseBuffer calls no longer trigger Free.
  m_bDecommitInProgress = FALSE;
  // Samples still out from before a decommit are kept; new ones only when none exist.
  if (m_lAllocated == 0 || m_bChanged) {
    // A rebuild needs every existing sample on the free list, since Alloc replaces all of them.
    if (m_lAllocated != LONG(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
  }
  m_bCommitted = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // If all samples are home they are freed now; otherwise the ReleaseBuffer that brings the last
    // one back calls Free.
    if (m_lAllocated == LONG(m_lFree.size())) {
      Free();
    } else {
      m_bDecommitInProgress = TRUE;
    }
  }
  // Whoever waits in GetBuffer leaves now.
  m_cv.notify_all();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* got = nullptr;
  {
    std::unique_lock lock(m_mutex);
    // The committed flag is re-checked after every wake, so a Decommit turns waiters into
    // VFW_E_NOT_COMMITTED and spurious wakeups just loop again. The start and end times are
    // ignored.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) {
        // Taken from the back, so the most recently returned sample is reused first.
        got = m_lFree.back();
        m_lFree.pop_back();
        break;
      }
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_cv.wait(lock);
    }
  }
  // Each sample out holds the allocator.
  AddRef();
  // The count is reset to 1 for the new holder, whose final Release returns the sample through
  // ReleaseBuffer. The actual length starts at the full buffer size.
  got->m_cRef = 1;
  got->m_lActual = got->m_cbBuffer;
  *sample = got;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard lock(m_mutex);
    m_lFree.push_back(static_cast<CMediaSample*>(sample));
    // This completes a decommit that found samples outstanding, once this return makes the free
    // list whole again.
    if (m_bDecommitInProgress && m_lAllocated == LONG(m_lFree.size())) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
  }
  // Signalled after the lock is dropped; one waiter is enough since one sample came back.
  m_cv.notify_one();
  // Balances the AddRef that GetBuffer made for this sample.
  Release();
  return S_OK;
}

LONG CBaseAllocator::OutstandingSamples() {
  std::lock_guard lock(m_mutex);
  return m_lAllocated - LONG(m_lFree.size());
}

HRESULT CBaseAllocator::Alloc() {
  // The base version only validates the sizes; CMemAllocator::Alloc calls it first and then builds
  // the samples.
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

// ---- CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN unk, HRESULT* phr) : CBaseAllocator(name, unk, phr) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  std::lock_guard lock(m_mutex);
  // Decommit alone never releases memory, because CMemAllocator::Free is empty. ReallyFree deletes
  // the samples on the free list and the shared block.
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* a = new (std::nothrow) CMemAllocator("CMemAllocator", unk, phr);
  if (!a && phr) *phr = E_OUTOFMEMORY;
  return a;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  LONG align = request->cbAlign;
  // The alignment must be a positive power of two: align & (align - 1) clears the lowest set bit,
  // leaving zero only for powers of two (16 & 15 = 0, 24 & 23 = 16).
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES adjusted = *request;
  // The prefix plus the buffer is a whole number of alignment units.
  LONG total = request->cbBuffer + request->cbPrefix;
  LONG rem = total % align;
  // E.g. align 16, cbBuffer 100, cbPrefix 8: the total is 108 and rem is 12, so cbBuffer becomes
  // 104 and prefix plus buffer is 112 = 7 * 16.
  if (rem) adjusted.cbBuffer += align - rem;
  return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  // Any previous samples and block are released first, which is why Commit requires all samples
  // back before calling this.
  ReallyFree();
  LONG align = m_lAlignment > 0 ? m_lAlignment : 1;
  std::size_t each = std::size_t(m_lSize) + std::size_t(m_lPrefix);
  std::size_t total = each * std::size_t(m_lCount);
  // The block is aligned to at least 16 bytes even when a smaller cbAlign was requested.
  std::size_t a = std::size_t(align < 16 ? 16 : align);
  // The size is rounded up to a multiple of a, as aligned_alloc requires, plus one extra unit.
  // E.g. each = 112, count 3 and a = 16 give a total of 336 and a request of 352 bytes.
  m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(a, ((total + a - 1) / a) * a + a));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  for (LONG i = 0; i < m_lCount; ++i) {
    auto* s = new (std::nothrow)
        CMediaSample("CMemAllocator sample", this, &hr, m_pBuffer + each * std::size_t(i) + std::size_t(m_lPrefix), m_lSize);
    if (!s) {
      // A failed sample creation undoes the samples already made and the block.
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.push_back(s);
    ++m_lAllocated;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // Buffers are kept for the next commit; they go with the allocator or a new size.
}

void CMemAllocator::ReallyFree() {
  // Only samples on the free list are deleted; m_lAllocated is reset to zero regardless.
  for (CMediaSample* s : m_lFree) delete s;
  m_lFree.clear();
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("CMemAllocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  // The temporary reference keeps the object counted while it is queried. Releasing it leaves the
  // caller holding only the reference the query added, or none on failure.
  a->NonDelegatingAddRef();
  hr = a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  a->NonDelegatingRelease();
  return hr;
}
