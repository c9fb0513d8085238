// The pin base classes: connection, media types, and the output and input pins.
#include "platform/dshow/amfilter.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/com/memory.h"
#include "platform/dshow/names.h"

using qbx::dshow::copy_limited;
using qbx::dshow::copy_name;

// ---- CBasePin

CBasePin::CBasePin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR name,
                   PIN_DIRECTION dir)
    : CUnknown(object_name, nullptr), m_pName(copy_name(name)), m_dir(dir), m_pLock(lock), m_pFilter(filter) {}

// m_pName was made by copy_name and is freed with delete[]; the reference to the peer taken in
// AttemptConnection or ReceiveConnection is dropped here if the pin is still connected.
CBasePin::~CBasePin() {
  delete[] m_pName;
  if (m_Connected) m_Connected->Release();
}

// Both IPin and IQualityControl are answered by the pin object itself; any other interface falls
// to CUnknown.
HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Counting goes to the owning filter, so a reference to a pin keeps the whole filter alive and the
// pin's count never frees the pin.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// The caller's type, full or partial, is copied into a CMediaType; a null type means any type. The
// lock is held through the whole negotiation, including the calls into the peer.
HRESULT CBasePin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* mt) {
  if (!receive_pin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  CMediaType partial;
  const CMediaType* wanted = nullptr;
  if (mt) {
    partial = *mt;
    wanted = &partial;
  }
  return AgreeMediaType(receive_pin, wanted);
}

// The order matters: m_Connected and its reference are set before SetMediaType, ReceiveConnection
// and CompleteConnect, so overrides already see the peer; every failure path below releases it and
// calls BreakConnect, so the pin ends unconnected.
HRESULT CBasePin::AttemptConnection(IPin* receive_pin, const CMediaType* mt) {
  HRESULT hr = CheckConnect(receive_pin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // A non-S_OK answer from CheckMediaType that is a success code, E_FAIL or E_INVALIDARG becomes
  // VFW_E_TYPE_NOT_ACCEPTED; any other failure is returned as it is.
  hr = CheckMediaType(mt);
  if (hr == S_OK) {
    m_Connected = receive_pin;
    m_Connected->AddRef();
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
      hr = receive_pin->ReceiveConnection(static_cast<IPin*>(this), mt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receive_pin);
        if (SUCCEEDED(hr)) return hr;
        // The peer already accepted the connection, so it is told to disconnect before this side
        // unwinds.
        receive_pin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  BreakConnect();
  return hr;
}

// Each candidate is copied and the enumerator's copy freed at once. Generic rejections leave the
// result at VFW_E_NO_ACCEPTABLE_TYPES while any other failure is remembered: if A is refused with
// E_FAIL and B fails with VFW_E_NO_TRANSPORT, the call returns VFW_E_NO_TRANSPORT.
HRESULT CBasePin::TryMediaTypes(IPin* receive_pin, const CMediaType* mt, IEnumMediaTypes* types) {
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG got = 0;
    // Anything but S_OK with one type, whether the end of the list or an error, ends the search.
    if (types->Next(1, &candidate, &got) != S_OK || got != 1) return failure;
    CMediaType type(*candidate);
    DeleteMediaType(candidate);
    if (!mt || type.MatchesPartial(mt)) {
      HRESULT hr = AttemptConnection(receive_pin, &type);
      if (SUCCEEDED(hr)) return hr;
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
  }
}

// A fully specified type is tried alone. Otherwise both pins' lists are tried, ordered by
// m_bTryMyTypesFirst: when true, int(true) is 1, so pass 0 uses this pin's EnumMediaTypes and pass
// 1 the receiver's; when false, the receiver's list goes first.
HRESULT CBasePin::AgreeMediaType(IPin* receive_pin, const CMediaType* mt) {
  if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receive_pin, mt);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; ++i) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = (i == int(m_bTryMyTypesFirst)) ? receive_pin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    // A pin that cannot enumerate is skipped, not treated as an error.
    if (SUCCEEDED(hr) && types) {
      hr = TryMediaTypes(receive_pin, mt, types);
      types->Release();
      if (SUCCEEDED(hr)) return S_OK;
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
  }
  return failure;
}

// The receiving side of AttemptConnection: the type is taken whole, never negotiated, under the
// same stopped-state rule as Connect. It does not call back into the connector, which already
// holds its own side.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*mt);
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

// Only a stopped pin disconnects through IPin; DisconnectInternal itself checks no state.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// S_FALSE means there was nothing to break. If BreakConnect fails the peer is kept, so the pin
// stays connected and a later call may try again.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

// *pin is written even when unconnected, so the caller gets null along with VFW_E_NOT_CONNECTED.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// Unconnected, the caller still gets a defined type, all zero except fixed-size samples of one
// byte, along with the error.
HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (IsConnected()) return CopyMediaType(mt, &m_mt);
  std::memset(mt, 0, sizeof *mt);
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  return VFW_E_NOT_CONNECTED;
}

// The caller receives a reference to the filter and must release it; the name is cut by
// copy_limited to MAX_PIN_NAME.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  copy_limited(info->achName, MAX_PIN_NAME, m_pName);
  info->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

// The id is the pin's name in task memory, for the caller to free with CoTaskMemFree; a null name
// gives an empty string.
HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  std::size_t n = m_pName ? std::char_traits<char16_t>::length(m_pName) : 0;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  if (n) std::memcpy(*id, m_pName, n * sizeof(WCHAR));
  (*id)[n] = 0;
  return S_OK;
}

// Failures become S_FALSE, meaning not accepted; success codes from CheckMediaType pass through
// unchanged.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CMediaType type(*mt);
  HRESULT hr = CheckMediaType(&type);
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new (std::nothrow) CEnumMediaTypes(this);
  return *types ? S_OK : E_OUTOFMEMORY;
}

// Only stored; the base pin passes the segment nowhere.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;
  return S_OK;
}

// Success codes from CMediaType::Set are folded into S_OK.
HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = m_mt.Set(*mt);
  return FAILED(hr) ? hr : S_OK;
}

// A peer of the same direction is refused; an error from QueryDirection is returned as it is.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Default hooks for derived pins: nothing to undo or finish, and no types of their own to offer.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

// ---- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR name)
    : CBasePin(object_name, filter, lock, phr, name, PINDIR_OUTPUT) {}

// Drops whatever allocator and IMemInputPin the last connection left.
CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// m_pInputPin was set by CheckConnect at the start of the same connection, so a peer without
// IMemInputPin never reaches here.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// The input pin's allocator is tried first, then one from InitAllocator, both sized with the
// input's requirements. The result of GetAllocatorRequirements is not checked, so props stay zero
// when it fails, and an alignment of 0 becomes 1.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin) return VFW_E_NO_TRANSPORT;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES props{};
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // The refused allocator is released so the second attempt starts from null.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // On total failure *allocator is left null, so m_pAllocator holds no half-set allocator.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

// m_pAllocator exists only after CompleteConnect succeeded; before that, or after BreakConnect,
// there are no buffers.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CreateMemoryAllocator(allocator); }

// Any IMemInputPin from an earlier attempt is dropped before querying the new peer; a peer without
// the interface cannot take samples, which is VFW_E_NO_TRANSPORT.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

// The allocator must decommit before it is let go: when Decommit fails both references stay, and
// the error makes DisconnectInternal keep the connection.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Active commits the allocator and Inactive decommits it, so buffers are available only while the
// filter is active.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR; }

// Stream events go to the peer through IPin, not through IMemInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() { return m_Connected ? m_Connected->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return m_Connected ? m_Connected->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return m_Connected ? m_Connected->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_Connected ? m_Connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBasePin(object_name, filter, lock, phr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(riid, object);
}

// An allocator is made on first demand and kept; each caller gets its own reference.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

// AddRef before Release keeps the allocator alive when the same one is given again.
HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = read_only;
  return S_OK;
}

// The checks run in this order; a flush answers S_FALSE, a success code that is not S_OK, so
// Receive returns it and drops the sample without an error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// This base only checks the sample; a derived pin calls it first and handles the data when it
// returns S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // A change of type in the stream must be one this pin takes.
  AM_MEDIA_TYPE* mt = nullptr;
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    CMediaType type(*mt);
    DeleteMediaType(mt);
    if (CheckMediaType(&type) != S_OK) {
      // The error is sticky: until EndFlush or Inactive clears it, CheckStreaming refuses every
      // sample with VFW_E_RUNTIME_ERROR.
      m_bRunTimeError = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

// Stops at the first result other than S_OK, with *processed counting the samples taken: of three,
// if the second returns S_FALSE, *processed is 1 and S_FALSE is returned.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  while (count-- > 0) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = true;
  return S_OK;
}

// Ending a flush also clears a runtime error, so samples after the flush are taken again.
HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = false;
  m_bRunTimeError = false;
  return S_OK;
}

// Unlike the output pin, a failed Decommit is ignored here and the allocator is always let go.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// The runtime error is cleared even without an allocator; the flushing flag is cleared only when
// one exists.
HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = false;
  return m_pAllocator->Decommit();
}
