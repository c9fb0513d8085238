/*
 * Implements the transform filter base: one input and one output pin that pass connection, type,
 * sample, flush and segment calls to the filter, which a derived class shapes through
 * CheckInputType, CheckTransform, GetMediaType, DecideBufferSize and Transform. A sample enters
 * the input pin's Receive under m_csReceive, gets an output buffer, is transformed and pushed
 * downstream; Stop takes the same lock, so it waits for a sample in flight. The output pin offers
 * and accepts types only once the input is connected. The in-place variant passes samples through
 * on a shared allocator, copying otherwise.
 */
#include "platform/dshow/transform.h"

#include <cstring>
#include <new>

// ---- CTransformInputPin

CTransformInputPin::CTransformInputPin(LPCTSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(object_name, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

// The filter may veto first; only then do the base pin's checks run.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

// The filter hears of the break before the pin clears its own connection.
HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receive_pin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receive_pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive_pin);
}

// Only exactly S_OK from CheckInputType passes; S_FALSE is returned as a refusal. Once the output
// is connected, the input type must also transform into the output's current type.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mt);
  if (hr != S_OK) return hr;
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(mt, &out->CurrentMediaType());
  return S_OK;
}

// The pin stores the type first, so the filter can read it through CurrentMediaType; a base
// failure skips the filter.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// The filter only sees samples the base pin accepts with S_OK, and m_csReceive is held through the
// whole transform and delivery.
HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr == S_OK) hr = m_pTransformFilter->Receive(sample);
  return hr;
}

// The same lock as Receive keeps end of stream from overtaking a sample being delivered.
HRESULT CTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

// Needs both sides connected. The pin enters its flush before passing it downstream, so samples
// arriving meanwhile are refused.
HRESULT CTransformInputPin::BeginFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

// The reverse order: downstream ends its flush before this pin takes samples again.
HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ---- CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(LPCTSTR object_name, CTransformFilter* filter, HRESULT* phr,
                                         LPCWSTR name)
    : CBaseOutputPin(object_name, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

// The output may connect only after the input, since its types come from the input's.
HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  if (!m_pTransformFilter->m_pInput || !m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive_pin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receive_pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receive_pin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

// With no connected input there is nothing to transform from, so every type is refused.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  if (!in || !in->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), mt);
}

// VFW_S_NO_MORE_ITEMS here reads as an empty list until the input connects.
HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  if (in && in->IsConnected()) return m_pTransformFilter->GetMediaType(position, mt);
  return VFW_S_NO_MORE_ITEMS;
}

// AlterQuality handles the message unless it returns S_FALSE; then it goes to the upstream pin's
// IQualityControl as sent by this filter, or VFW_E_NOT_FOUND comes back when there is no upstream
// pin or no such interface.
HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  if (hr != S_FALSE) return hr;
  // Passed upstream.
  IPin* upstream = m_pTransformFilter->m_pInput ? m_pTransformFilter->m_pInput->GetConnected() : nullptr;
  if (!upstream) return VFW_E_NOT_FOUND;
  IQualityControl* qc = nullptr;
  if (FAILED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc))) || !qc) return VFW_E_NOT_FOUND;
  hr = qc->Notify(m_pTransformFilter, q);
  qc->Release();
  return hr;
}

// ---- CTransformFilter

CTransformFilter::CTransformFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid)
    : CBaseFilter(name, unk, &m_csFilter, clsid) {}

// The filter owns both pins.
CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Both pins are made on the first call; if the output cannot be allocated, the input is deleted
// too, so the filter holds both or neither. Other indexes give null.
CBasePin* CTransformFilter::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// A pin found by In or Out comes back with a reference the caller releases; other ids go to the
// base lookup.
HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  std::u16string_view name(id);
  if (name == u"In") *pin = GetPin(0);
  else if (name == u"Out") *pin = GetPin(1);
  else return CBaseFilter::FindPin(id, pin);
  if (!*pin) return VFW_E_NOT_FOUND;
  (*pin)->AddRef();
  return S_OK;
}

// With a pin unconnected there is no streaming, so only the state changes; m_pOutput exists
// whenever m_pInput does, since GetPin makes both.
HRESULT CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // The input first, so that no new sample comes; then the output, once the streaming
  // thread has left Receive.
  m_pInput->Inactive();
  CAutoLock receive(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // The state and end-of-stream flag change only when StopStreaming succeeds.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

// Without a connected input, the output gets end of stream once, tracked by m_bEOSDelivered, since
// no data can come; without a connected output only the state changes; otherwise StartStreaming
// runs, under m_csReceive, only when pausing from stopped, before the base pause.
HRESULT CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) return S_OK;
  if (!m_pInput || !m_pInput->IsConnected()) {
    if (m_pOutput && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    if (m_State == State_Stopped) {
      CAutoLock receive(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  // Reset on every pause, so the next skip raises EC_QUALITY_CHANGE again.
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// Filters that do not override this fail every sample; Receive returns the error.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Copies the input's times, sync point, preroll and media times onto a new output buffer, times
// only when GetTime gives exactly S_OK. A previous skip marks the buffer a discontinuity and sets
// AM_GBF_PREVFRAMESKIPPED in the request. The caller owns the returned reference.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out_sample) {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = sample->GetTime(&start, &stop) == S_OK;
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (sample->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, timed ? &start : nullptr, timed ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (timed) out->SetTime(&start, &stop);
  out->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  out->SetDiscontinuity(m_bSampleSkipped || sample->IsDiscontinuity() == S_OK);
  out->SetPreroll(sample->IsPreroll() == S_OK);
  LONGLONG mstart = 0, mstop = 0;
  if (sample->GetMediaTime(&mstart, &mstop) == S_OK) out->SetMediaTime(&mstart, &mstop);
  *out_sample = out;
  return S_OK;
}

// The output buffer is released on every path: S_OK delivers it and returns downstream's result;
// S_FALSE drops it, marks a skip and returns S_OK, raising EC_QUALITY_CHANGE once per pause; other
// codes are returned as they are.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  if (!m_pOutput->InputPin()) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->InputPin()->Receive(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    out->Release();
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    return S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() { return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK; }
HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }
HRESULT CTransformFilter::EndFlush() { return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK; }
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- CTransInPlaceFilter

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR object_name, CTransInPlaceFilter* filter, HRESULT* phr,
                                             LPCWSTR name)
    : CTransformInputPin(object_name, filter, phr, name), m_pTIPFilter(filter) {}

// Until the output connects there is no list and VFW_E_NOT_CONNECTED is returned.
HRESULT CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // The types are the downstream pin's.
  if (!types) return E_POINTER;
  CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
  if (!out || !out->IsConnected()) {
    *types = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  return out->GetConnected()->EnumMediaTypes(types);
}

// Once the output is connected, the downstream pin must accept the type too, since samples pass
// through unchanged.
HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = m_pTIPFilter->CheckInputType(mt);
  if (hr != S_OK) return hr;
  CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
  if (out && out->IsConnected()) return out->GetConnected()->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// When downstream has no allocator to give, the base pin's own is used.
HRESULT CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The downstream pin's allocator, so that the samples pass through unchanged.
  CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
  if (out && out->IsConnected() && out->InputPin()) {
    HRESULT hr = out->InputPin()->GetAllocator(allocator);
    if (SUCCEEDED(hr)) return hr;
  }
  return CBaseInputPin::GetAllocator(allocator);
}

// Once downstream accepts the allocator, DecideAllocator with a null out pointer makes the output
// hold it too. A refusal is not an error: S_OK is returned and Receive copies between the two
// allocators.
HRESULT CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
  HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, read_only);
  if (FAILED(hr)) return hr;
  CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
  if (out && out->IsConnected() && out->InputPin() && out->PeekAllocator() != allocator) {
    // Offer the same allocator downstream; when refused, the samples are copied.
    if (SUCCEEDED(out->InputPin()->NotifyAllocator(allocator, read_only))) {
      out->DecideAllocator(out->InputPin(), nullptr);
    }
  }
  return S_OK;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR object_name, CTransInPlaceFilter* filter, HRESULT* phr,
                                               LPCWSTR name)
    : CTransformOutputPin(object_name, filter, phr, name), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // The types are the upstream pin's.
  if (!types) return E_POINTER;
  CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
  if (!in || !in->IsConnected()) {
    *types = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  return in->GetConnected()->EnumMediaTypes(types);
}

// The input's current type is taken without asking; any other must pass the filter's check and be
// acceptable upstream.
HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* mt) {
  CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
  if (!in || !in->IsConnected()) return E_INVALIDARG;
  HRESULT hr = m_pTIPFilter->CheckInputType(mt);
  if (hr != S_OK) return hr;
  // The type passes through: it must be one upstream can give.
  if (in->CurrentMediaType() == *mt) return S_OK;
  return in->GetConnected()->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// With allocator null, m_pAllocator takes the input's allocator, adding a reference before
// releasing the old one so replacing it with itself keeps it alive. While connecting, the input's
// allocator is offered downstream with the input's read-only flag and returned with a reference;
// if refused or absent, the base decides.
HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  // Called again by the input pin (allocator null) once it shares one: take that one.
  IMemAllocator* shared = m_pTIPFilter->InputPin() ? m_pTIPFilter->InputPin()->PeekAllocator() : nullptr;
  if (!allocator) {
    if (shared) {
      shared->AddRef();
      if (m_pAllocator) m_pAllocator->Release();
      m_pAllocator = shared;
    }
    return S_OK;
  }
  if (shared && pin) {
    BOOL read_only = m_pTIPFilter->InputPin()->IsReadOnly();
    if (SUCCEEDED(pin->NotifyAllocator(shared, read_only))) {
      shared->AddRef();
      *allocator = shared;
      return S_OK;
    }
  }
  return CBaseOutputPin::DecideAllocator(pin, allocator);
}

CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid, HRESULT*, bool modifies_data)
    : CTransformFilter(name, unk, clsid), m_bModifiesData(modifies_data) {}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransInPlaceInputPin("TransInPlace input pin", this, &hr, u"Input");
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CTransInPlaceOutputPin("TransInPlace output pin", this, &hr, u"Output");
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Each field takes the larger of the request and the upstream allocator, then any value of 0 or
// less becomes 1: a request for 0 buffers of 0 bytes with upstream at 4 of 1024 asks for 4 of
// 1024.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The upstream allocator's sizes, or one buffer of one byte when there is none.
  ALLOCATOR_PROPERTIES wanted = *request;
  IMemAllocator* upstream = InputPin() ? InputPin()->PeekAllocator() : nullptr;
  if (upstream) {
    ALLOCATOR_PROPERTIES up{};
    if (SUCCEEDED(upstream->GetProperties(&up))) {
      if (up.cBuffers > wanted.cBuffers) wanted.cBuffers = up.cBuffers;
      if (up.cbBuffer > wanted.cbBuffer) wanted.cbBuffer = up.cbBuffer;
      if (up.cbAlign > wanted.cbAlign) wanted.cbAlign = up.cbAlign;
    }
  }
  if (wanted.cBuffers <= 0) wanted.cBuffers = 1;
  if (wanted.cbBuffer <= 0) wanted.cbBuffer = 1;
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&wanted, &actual);
}

// The graph's Reconnect result is returned, so its failure fails this connection; without a graph
// the mismatch stays.
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* receive_pin) {
  // Connecting the input after the output: the output must take the new type too.
  if (dir == PINDIR_INPUT && m_pOutput && m_pOutput->IsConnected() && !TypesMatch()) {
    if (m_pGraph) return m_pGraph->Reconnect(m_pOutput);
  }
  (void)receive_pin;
  return S_OK;
}

BOOL CTransInPlaceFilter::TypesMatch() {
  if (!m_pInput || !m_pOutput) return FALSE;
  return m_pInput->CurrentMediaType() == m_pOutput->CurrentMediaType();
}

// Equal allocators mean the sample can go downstream as is; otherwise Receive copies it.
bool CTransInPlaceFilter::UsingDifferentAllocators() const {
  return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator();
}

// The copy is cut to the output buffer: 1500 bytes into 1024 keep the first 1024. A media type on
// the source follows the copy. Null when no output buffer is to be had.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
  IMediaSample* out = nullptr;
  if (FAILED(InitializeOutputSample(source, &out))) return nullptr;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  source->GetPointer(&from);
  out->GetPointer(&to);
  LONG length = source->GetActualDataLength();
  if (length > out->GetSize()) length = out->GetSize();
  if (length > 0 && from && to) std::memcpy(to, from, std::size_t(length));
  out->SetActualDataLength(length);
  AM_MEDIA_TYPE* mt = nullptr;
  if (source->GetMediaType(&mt) == S_OK) {
    out->SetMediaType(mt);
    DeleteMediaType(mt);
  }
  return out;
}

// Each path holds one reference on work, the copy's own or one added to the passed sample,
// released at the end. S_FALSE drops the sample, marks a skip and reports S_OK, with no quality
// event here.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  if (!m_pOutput->InputPin()) return VFW_E_NOT_CONNECTED;
  IMediaSample* work = sample;
  if (UsingDifferentAllocators()) {
    work = Copy(sample);
    if (!work) return E_UNEXPECTED;
  } else {
    work->AddRef();
  }
  HRESULT hr = Transform(work);
  if (hr == S_OK) {
    hr = m_pOutput->InputPin()->Receive(work);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = TRUE;
    hr = S_OK;
  }
  work->Release();
  return hr;
}
