/*
 * Pushes the bytes of an HTTP link into samples as they come, and answers synchronous IAsyncReader
 * reads from the same link. Pushed fills and pulled reads all go through ReadStreamBytes under
 * read_lock_, and set_link swaps the link under that lock, so a swap waits for a fill in progress.
 * stopping_ is reset by Active and set by Inactive, and it cuts short the pauses of a fill that
 * finds no data.
 */
#include "filters/radiosource/radio_source.h"

#include <chrono>

namespace {

constexpr LONG kBufferCount = 3;
constexpr LONG kBufferSize = 20000;
// fill makes up to 50 reads with a 100 ms pause between two of them, so 49 pauses: about 4.9 s
// without data before a fill returns empty.
constexpr int kEmptyReads = 50;  // about 5 s of silence ends the stream
constexpr DWORD kEmptyReadPauseMs = 100;

}  // namespace

CQbxRadioSourcePin::CQbxRadioSourcePin(HRESULT* phr, CQbxRadioSource* filter)
    : CSourceStream("Qbx Radio Source pin", phr, filter, u"Out") {}

HRESULT CQbxRadioSourcePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

// The old link is moved into a local while the lock is held and destroyed when the method returns,
// after the lock is released.
void CQbxRadioSourcePin::set_link(std::unique_ptr<qbx::http::Get> link) {
  std::unique_ptr<qbx::http::Get> old;
  {
    CAutoLock lock(&read_lock_);
    old = std::exchange(link_, std::move(link));
  }
  // The old transfer is stopped and joined outside the lock.
}

void CQbxRadioSourcePin::set_type(const CMediaType& type) {
  CAutoLock lock(m_pFilter->pStateLock());
  type_ = type;
}

HRESULT CQbxRadioSourcePin::GetMediaType(CMediaType* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  *mt = type_;
  return S_OK;
}

HRESULT CQbxRadioSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!allocator || !request) return E_POINTER;
  // Three buffers of 20000 bytes, alignment 1, no prefix; what the allocator actually grants is
  // not looked at.
  ALLOCATOR_PROPERTIES wanted{kBufferCount, kBufferSize, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  allocator->SetProperties(&wanted, &actual);
  return S_OK;
}

HRESULT CQbxRadioSourcePin::InitAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("Qbx Radio Source allocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete a;
    return hr;
  }
  // The reference that QueryInterface adds is the one handed to the caller.
  hr = a->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  if (FAILED(hr)) {
    delete a;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Reset before the base class starts the stream thread, so the first fill is not cut short by the
// set left from the last stop.
HRESULT CQbxRadioSourcePin::Active() {
  stopping_.Reset();
  return CSourceStream::Active();
}

// Set before the base class stops the thread, so a fill pausing for data returns at once and the
// stop does not wait out the silence.
HRESULT CQbxRadioSourcePin::Inactive() {
  stopping_.Set();
  return CSourceStream::Inactive();
}

// The flag is read only by WaitForNext.
HRESULT CQbxRadioSourcePin::BeginFlush() {
  flushing_ = TRUE;
  return S_OK;
}

HRESULT CQbxRadioSourcePin::EndFlush() {
  flushing_ = FALSE;
  return S_OK;
}

// With count given it is zeroed first, so every early return reports 0 bytes.
HRESULT CQbxRadioSourcePin::ReadStreamBytes(BYTE* buffer, LONG length, LONG* count) {
  if (count) *count = 0;
  if (!buffer) return E_POINTER;
  if (!link_ || length <= 0) return E_INVALIDARG;
  const qbx::http::ReadResult r = link_->read(buffer, std::size_t(length));
  if (count) *count = LONG(r.count);
  return r.state == qbx::http::ReadState::kError ? E_FAIL : S_OK;
}

LONG CQbxRadioSourcePin::fill(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG size = sample->GetSize();
  LONG count = 0;
  // reads counts the read being made. The loop ends on data, on a failed read, or at the 50th
  // read; count keeps the last read's result, 0 when all were empty.
  for (int reads = 1;; ++reads) {
    HRESULT hr = ReadStreamBytes(data, size, &count);
    if (count > 0 || FAILED(hr) || reads >= kEmptyReads) break;
    if (stopping_.Wait(kEmptyReadPauseMs)) break;
  }
  sample->SetActualDataLength(count);
  // Every sample carries zero stream and media times and is marked a sync point.
  REFERENCE_TIME zero_start = 0, zero_end = 0;
  sample->SetTime(&zero_start, &zero_end);
  LONGLONG media_start = 0, media_end = 0;
  sample->SetMediaTime(&media_start, &media_end);
  sample->SetSyncPoint(TRUE);
  return count;
}

HRESULT CQbxRadioSourcePin::FillBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // The lock is held across the whole fill with its pauses, so a set_link from Load waits until
  // the fill ends.
  CAutoLock lock(&read_lock_);
  // Nothing read ends the stream: S_FALSE makes the loop deliver end-of-stream and no
  // sample after it.
  return fill(sample) > 0 ? S_OK : S_FALSE;
}

// Unlike FillBuffer, an empty fill delivers end-of-stream here itself, only when the pin is
// connected, and then returns S_FALSE.
HRESULT CQbxRadioSourcePin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  CAutoLock lock(&read_lock_);
  if (fill(sample) > 0) return S_OK;
  if (IsConnected()) DeliverEndOfStream();
  return S_FALSE;
}

// The position is ignored: each call takes the next bytes of the stream.
HRESULT CQbxRadioSourcePin::SyncRead(LONGLONG, LONG length, BYTE* buffer) {
  CAutoLock lock(&read_lock_);
  LONG count = 0;
  HRESULT hr = ReadStreamBytes(buffer, length, &count);
  if (FAILED(hr)) return hr;
  // Fewer bytes than asked: the rest of the buffer holds nothing of the stream.
  return count == length ? S_OK : S_FALSE;
}

// Only a flushing pin answers, with no sample and a user value of 0.
HRESULT CQbxRadioSourcePin::WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) {
  CAutoLock lock(&read_lock_);
  if (flushing_) {
    if (sample) *sample = nullptr;
    if (user) *user = 0;
    return S_OK;
  }
  return E_NOTIMPL;
}

// Fixed figures flagged as estimates; no link is needed.
HRESULT CQbxRadioSourcePin::Length(LONGLONG* total, LONGLONG* available) {
  if (total) *total = 65535;
  if (available) *available = 32767;
  return VFW_S_ESTIMATED;
}

// Alignment is forced to 1 in the caller's properties. The preferred allocator is kept, with a
// reference added for the caller, if it accepts them. Otherwise an allocator from InitAllocator is
// set up and handed over with its one reference.
HRESULT CQbxRadioSourcePin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                             IMemAllocator** actual) {
  if (!preferred || !props || !actual) return E_POINTER;
  props->cbAlign = 1;
  ALLOCATOR_PROPERTIES got{};
  if (SUCCEEDED(preferred->SetProperties(props, &got))) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  IMemAllocator* made = nullptr;
  HRESULT hr = InitAllocator(&made);
  if (FAILED(hr)) return hr;
  hr = made->SetProperties(props, &got);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *actual = made;
  return S_OK;
}
