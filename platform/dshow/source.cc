/*
 * Keeps a source filter's output pins in a growable array and runs one worker thread per connected
 * pin that fills and delivers samples until it is told to stop. Active commits the allocator,
 * starts the thread, sends CMD_INIT and then CMD_PAUSE. Inactive decommits the allocator, then
 * stops, exits and closes the thread. Pin numbers are array indexes; QueryId and FindPin both
 * count them from 1. CSourceSeeking stores the start, stop and rate under the filter's lock and
 * reports each change through the ChangeStart, ChangeStop and ChangeRate hooks.
 */
#include "platform/dshow/source.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/memory.h"

// ---- CSource

CSource::CSource(LPCTSTR name, LPUNKNOWN unk, CLSID clsid, HRESULT*)
    : CBaseFilter(name, unk, &m_cStateLock, clsid) {}

CSource::~CSource() {
  // Each pin takes itself out of the table when it goes.
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  // When no pin was ever added the table is still nullptr. Otherwise the last RemovePin has
  // already freed it and set it to nullptr.
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= m_iPins) return nullptr;
  return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  // The table grows by exactly one slot per pin. With 2 pins, 3 slots are allocated and the old 2
  // are copied in. On failure the old table and count are left untouched.
  auto** grown = new (std::nothrow) CSourceStream*[std::size_t(m_iPins) + 1];
  if (!grown) return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; ++i) grown[i] = m_paStreams[i];
  grown[m_iPins] = pin;
  delete[] m_paStreams;
  m_paStreams = grown;
  ++m_iPins;
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i] != pin) continue;
    // The later pins shift down, so their numbers change. Removing index 0 of 3 pins makes the old
    // index 2 become index 1, and its QueryId becomes "2".
    for (int k = i; k + 1 < m_iPins; ++k) m_paStreams[k] = m_paStreams[k + 1];
    --m_iPins;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
    }
    return S_OK;
  }
  // The pin was not in the table, for example because AddPin failed when it was constructed.
  return S_FALSE;
}

int CSource::FindPinNumber(IPin* pin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == pin) return i;
  return -1;
}

HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  // The id is the pin's number from 1 (CSourceStream::QueryId), or its name.
  std::u16string_view text(id);
  int number = 0;
  bool digits = !text.empty();
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') {
      digits = false;
      break;
    }
    number = number * 10 + (c - u'0');
  }
  // For "2", number becomes 2 and the lookup uses index 1. For "0", GetPin(-1) returns nullptr, so
  // *pin is cleared and VFW_E_NOT_FOUND is returned. An empty id is not treated as a number and
  // falls through to the name lookup.
  if (digits) {
    CBasePin* p = GetPin(number - 1);
    *pin = p;
    if (!p) return VFW_E_NOT_FOUND;
    p->AddRef();
    return S_OK;
  }
  return CBaseFilter::FindPin(id, pin);
}

// ---- CSourceStream

CSourceStream::CSourceStream(LPCTSTR object_name, HRESULT* phr, CSource* filter, LPCWSTR name)
    : CBaseOutputPin(object_name, filter, filter->pStateLock(), phr, name), m_pFilter(filter) {
  HRESULT hr = filter->AddPin(this);
  // The pin still exists after a failed AddPin. Its destructor's RemovePin will then simply return
  // S_FALSE.
  if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

BOOL CSourceStream::CheckRequest(Command* command) {
  DWORD param = 0;
  if (!CAMThread::CheckRequest(&param)) return FALSE;
  if (command) *command = Command(param);
  return TRUE;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;  // already running
  // An unconnected pin gets neither an allocator commit nor a thread.
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) return S_OK;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) return hr;
  // Init runs OnThreadCreate on the worker thread and returns its result. Pause then puts the
  // thread into DoBufferProcessingLoop.
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  HRESULT hr = S_OK;
  if (IsConnected()) {
    // The decommit frees the thread if it waits for a buffer.
    hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;
  }
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  Command command;
  do {
    command = GetRequest();
    // Until CMD_INIT arrives, every other command is answered with E_UNEXPECTED. This is why Init
    // must be the first call after Create.
    if (command != CMD_INIT) Reply(DWORD(E_UNEXPECTED));
  } while (command != CMD_INIT);
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    // Sending the failure as the reply makes Init return it, and the thread then ends.
    Reply(DWORD(hr));
    return 1;
  }
  Reply(S_OK);
  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        Reply(S_OK);
        // Both Run and Pause produce samples. When the loop returns, the thread goes back to
        // waiting for the next command.
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(DWORD(E_NOTIMPL));
        break;
    }
  } while (command != CMD_EXIT);
  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  Command command;
  OnThreadStartPlay();
  do {
    // CheckRequest only polls for a command, so samples are produced for as long as no command is
    // pending.
    while (!CheckRequest(&command)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // Decommitted: wait for the command that follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        // The loop ends without an end-of-stream or an error event. The thread then waits for the
        // next command.
        if (hr != S_OK) return S_OK;  // downstream refused: it says why, if it must
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // A Run or Pause that arrives while samples are being produced is answered, and production
    // goes on. CMD_STOP ends the loop with S_FALSE.
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(S_OK);
    } else if (command != CMD_STOP) {
      Reply(DWORD(E_UNEXPECTED));
    }
  } while (command != CMD_STOP);
  return S_FALSE;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mine;
  if (FAILED(GetMediaType(&mine))) return E_FAIL;
  // Only an exact match with the pin's single type is accepted. If GetMediaType(CMediaType*) is
  // not overridden, its default E_UNEXPECTED makes every type fail.
  return mine == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (position < 0) return E_INVALIDARG;
  // Only one type is offered, so position 1 ends the enumeration.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mt);
}

HRESULT CSourceStream::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  int number = 1 + m_pFilter->FindPinNumber(this);
  // FindPinNumber returns -1 for a pin that is not in the table, which gives number 0.
  if (number < 1) return VFW_E_NOT_FOUND;
  std::u16string text;
  for (char c : std::to_string(number)) text.push_back(char16_t(c));
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

// ---- CSourceSeeking

CSourceSeeking::CSourceSeeking(LPCTSTR name, LPUNKNOWN unk, HRESULT*, CCritSec* lock)
    : CUnknown(name, unk), m_rtDuration(LONGLONG(UNITS) * 3600 * 10), m_rtStart(REFERENCE_TIME(0)),
      m_rtStop(LONGLONG(UNITS) * 3600 * 10), m_pLock(lock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  CAutoLock lock(m_pLock);
  *duration = m_rtDuration;
  return S_OK;
}
HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *stop = m_rtStop;
  return S_OK;
}
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  DWORD start_bits = current_flags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_bits = stop_flags & AM_SEEKING_PositioningBitsMask;
  // Only the positioning bits are checked. With AM_SEEKING_NoPositioning, that value is left
  // unchanged and its pointer may be null.
  if (start_bits && !current) return E_INVALIDARG;
  if (stop_bits && !stop) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    // An incremental stop is measured from the start as it now stands. An absolute start of 5 s
    // with an incremental stop of 2 s gives a stop of 7 s.
    if (start_bits == AM_SEEKING_AbsolutePositioning) m_rtStart = *current;
    else if (start_bits == AM_SEEKING_RelativePositioning) m_rtStart += *current;
    if (stop_bits == AM_SEEKING_AbsolutePositioning) m_rtStop = *stop;
    else if (stop_bits == AM_SEEKING_IncrementalPositioning) m_rtStop = m_rtStart + *stop;
    else if (stop_bits == AM_SEEKING_RelativePositioning) m_rtStop += *stop;
  }
  HRESULT hr = S_OK;
  // The hooks run after the lock is released, so they can take m_pLock themselves. When the start
  // moved, the method returns ChangeStart's result.
  if (SUCCEEDED(hr) && stop_bits) hr = ChangeStop();
  if (start_bits) hr = ChangeStart();
  return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CAutoLock lock(m_pLock);
  // Null pointers are skipped here rather than rejected with E_POINTER.
  if (current) *current = m_rtStart;
  if (stop) *stop = m_rtStop;
  return S_OK;
}
HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(m_pLock);
  if (earliest) *earliest = 0;
  if (latest) *latest = m_rtDuration;
  return S_OK;
}
HRESULT CSourceSeeking::SetRate(double rate) {
  {
    CAutoLock lock(m_pLock);
    // The rate is stored without a range check. ChangeRate sees the new value.
    m_dRateSeeking = rate;
  }
  return ChangeRate();
}
HRESULT CSourceSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *rate = m_dRateSeeking;
  return S_OK;
}
HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
