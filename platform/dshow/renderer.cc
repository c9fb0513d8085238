/*
 * Base renderer with one input pin, "In", that holds at most one sample and renders it once the
 * filter is running and the clock reaches the sample's start. CRendererInputPin passes streaming,
 * flushing and connection calls on to CBaseRenderer. The shared state lives under m_RendererLock:
 * the held sample and the abort, flushing and end-of-stream flags. m_RenderEvent wakes the Receive
 * loop whenever Stop, Pause, Run or BeginFlush changes that state, and EC_COMPLETE goes out at
 * most once per stream.
 */
#include "platform/dshow/renderer.h"

#include <new>

// ---- CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin("Renderer pin", renderer, &renderer->m_InterfaceLock, phr, name), m_pRenderer(renderer) {}

HRESULT CRendererInputPin::EndOfStream() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  HRESULT hr = CheckStreaming();
  // While stopped or flushing, the pin's non-S_OK result is returned and the renderer never sees
  // the end of stream.
  if (hr != S_OK) return hr;
  return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  // The base pin starts flushing first, then the renderer sets abort and wakes a waiting Receive.
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  // The renderer lets go of its sample before the base pin ends flushing. A renderer failure
  // leaves the base pin still flushing.
  HRESULT hr = m_pRenderer->EndFlush();
  if (SUCCEEDED(hr)) hr = CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return m_pRenderer->CheckMediaType(mt); }

HRESULT CRendererInputPin::BreakConnect() {
  // The renderer gives up its connection state before the base pin does. On connect the order is
  // the reverse: renderer first, base after.
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receive_pin) {
  HRESULT hr = m_pRenderer->CompleteConnect(receive_pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive_pin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
  // The base pin records the type before the renderer is told, so a renderer failure leaves the
  // pin's type already set.
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(mt);
}

HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }

HRESULT CRendererInputPin::Inactive() {
  // The held sample goes back before the base pin goes inactive.
  m_pRenderer->Inactive();
  return CBaseInputPin::Inactive();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) { return m_pRenderer->Receive(sample); }

// ---- CBaseRenderer

CBaseRenderer::CBaseRenderer(REFCLSID clsid, LPCTSTR name, LPUNKNOWN unk, HRESULT*)
    : CBaseFilter(name, unk, &m_InterfaceLock, clsid) {
  // A new, stopped filter counts as ready, so a state query does not wait.
  Ready();
}

CBaseRenderer::~CBaseRenderer() {
  // The held sample's reference is given back before the pin that received it is deleted.
  ReleaseHeldSample();
  delete m_pInputPin;
}

CBasePin* CBaseRenderer::GetPin(int n) {
  CAutoLock lock(&m_InterfaceLock);
  if (n != 0) return nullptr;
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    // The pin is made on the first call. If allocation fails this returns null, and a later call
    // tries again.
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
  }
  return m_pInputPin;
}

HRESULT CBaseRenderer::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  if (std::u16string_view(id) == u"In") {
    *pin = GetPin(0);
    if (!*pin) return VFW_E_NOT_FOUND;
    (*pin)->AddRef();
    return S_OK;
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

BOOL CBaseRenderer::HaveCurrentSample() {
  CAutoLock lock(&m_RendererLock);
  return m_pMediaSample != nullptr;
}

void CBaseRenderer::ReleaseHeldSample() {
  IMediaSample* held = nullptr;
  {
    CAutoLock lock(&m_RendererLock);
    held = m_pMediaSample;
    m_pMediaSample = nullptr;
  }
  // The pointer is taken under the lock but released outside it, so the sample's release runs
  // without m_RendererLock held.
  if (held) held->Release();
}

HRESULT CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) return S_OK;
  {
    CAutoLock r(&m_RendererLock);
    // Abort is set before the wake-up, so Receive's loop sees it and exits without rendering.
    m_bAbort = TRUE;
  }
  // Wakes a Receive waiting for its time or for Run; it gives its sample back.
  m_RenderEvent.Set();
  CBaseFilter::Stop();
  // OnStopStreaming runs once for each OnStartStreaming.
  if (m_bStreaming) {
    m_bStreaming = FALSE;
    OnStopStreaming();
  }
  {
    CAutoLock r(&m_RendererLock);
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  Ready();
  return S_OK;
}

HRESULT CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  FILTER_STATE old = m_State;
  if (old == State_Paused) return S_OK;
  // Leaving stopped with a connection clears abort and end of stream, so new samples are accepted
  // again.
  if (old == State_Stopped && m_pInputPin && m_pInputPin->IsConnected()) {
    CAutoLock r(&m_RendererLock);
    m_bAbort = FALSE;
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (!m_bStreaming && m_pInputPin && m_pInputPin->IsConnected()) {
    m_bStreaming = TRUE;
    OnStartStreaming();
  }
  // Ready when not connected, at the end of the stream, or holding a sample (not fresh
  // from stopped); otherwise intermediate until a sample comes.
  if (!m_pInputPin || !m_pInputPin->IsConnected() || m_bEOS || (HaveCurrentSample() && old != State_Stopped))
    Ready();
  else
    NotReady();
  // A Receive waiting for its time while running wakes, sees the paused state and then waits
  // without a timeout.
  m_RenderEvent.Set();
  return S_OK;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) return S_OK;
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr)) return hr;
  Ready();
  m_RenderEvent.Set();  // a held sample is scheduled now
  bool eos_pending;
  {
    CAutoLock r(&m_RendererLock);
    // An end of stream that came while paused, with no sample still held, is reported now that the
    // filter runs.
    eos_pending = m_bEOS && !m_bEOSDelivered && !m_pMediaSample;
  }
  if (eos_pending) SendEndOfStream();
  return S_OK;
}

HRESULT CBaseRenderer::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  if (m_State != State_Paused) return S_OK;
  // Waits up to the given milliseconds for the pause to complete. A timeout reports
  // VFW_S_STATE_INTERMEDIATE.
  if (m_evComplete.Wait(milliseconds)) return S_OK;
  return VFW_S_STATE_INTERMEDIATE;
}

HRESULT CBaseRenderer::Inactive() {
  ReleaseHeldSample();
  return S_OK;
}

HRESULT CBaseRenderer::SendEndOfStream() {
  {
    CAutoLock r(&m_RendererLock);
    // m_bEOSDelivered is reset by Stop, EndFlush and a Pause from stopped. Until then only the
    // first call while running sends EC_COMPLETE.
    if (m_bEOSDelivered || m_State != State_Running) return S_OK;
    m_bEOSDelivered = TRUE;
  }
  return NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT CBaseRenderer::EndOfStream() {
  if (m_State == State_Stopped) return S_OK;
  {
    CAutoLock r(&m_RendererLock);
    m_bEOS = TRUE;
  }
  // Being ready here completes a pause that was waiting for a sample that never comes.
  Ready();
  if (m_State == State_Running) SendEndOfStream();
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  {
    CAutoLock r(&m_RendererLock);
    m_bFlushing = TRUE;
    m_bAbort = TRUE;
  }
  m_RenderEvent.Set();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  // A Receive still on its way out lets go of its sample first.
  ReleaseHeldSample();
  {
    CAutoLock r(&m_RendererLock);
    m_bFlushing = FALSE;
    m_bAbort = FALSE;
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  if (m_State == State_Paused) NotReady();
  return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // The base pin's checks come first. Any result other than S_OK, including S_FALSE, is returned
  // without holding the sample.
  HRESULT hr = m_pInputPin->CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  {
    CAutoLock r(&m_RendererLock);
    if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
    // A second sample while one is held, or any sample after Stop or BeginFlush set abort, is
    // refused.
    if (m_pMediaSample || m_bAbort) return VFW_E_WRONG_STATE;
    m_pMediaSample = sample;
    sample->AddRef();
  }
  OnReceiveFirstSample(sample);
  Ready();

  // Wait for Run and then for the sample's time; Stop and flushes end the wait.
  REFERENCE_TIME start = 0, end = 0;
  bool timed = SUCCEEDED(sample->GetTime(&start, &end));
  bool render = false;
  for (;;) {
    REFERENCE_TIME wait_units = -1;
    {
      CAutoLock r(&m_RendererLock);
      // The loop ends without rendering on abort, on stop, or when Inactive or EndFlush took the
      // sample away.
      if (m_bAbort || m_State == State_Stopped || !m_pMediaSample) break;
      if (m_State == State_Running) {
        // Preroll samples are held while paused but never rendered once running.
        if (sample->IsPreroll() == S_OK) break;
        REFERENCE_TIME now = 0;
        // A sample is rendered at once if it has no time, there is no clock or the clock fails, or
        // the stream time m_tStart + start has been reached.
        if (!timed || !m_pClock || FAILED(m_pClock->GetTime(&now)) || now >= m_tStart.m_time + start) {
          render = true;
          break;
        }
        wait_units = m_tStart.m_time + start - now;
      }
    }
    // Units are 100 ns. Example: 250000 units left is 25 ms, and 250000 / 10000 + 1 gives a 26 ms
    // wait, so the wait never ends early. With no time (-1), the wait has no timeout and lasts
    // until the event.
    DWORD ms = wait_units < 0 ? INFINITE : DWORD(wait_units / 10000 + 1);
    m_RenderEvent.Wait(ms);
  }
  if (render) {
    OnRenderStart(sample);
    DoRenderSample(sample);
    OnRenderEnd(sample);
  }
  // The sample is given back whether it was rendered or not, which lets the next Receive be
  // accepted.
  ReleaseHeldSample();
  return S_OK;
}
