/*
 * A pass-through filter that hands each incoming sample, with its time, to a client's callback and
 * then sends it on unchanged; end of stream goes to a second callback. The accepted type and both
 * callbacks are kept behind mutex_. Receive and EndOfStream copy a callback under the lock and
 * call it after releasing it, so a callback that was just replaced can still be called once.
 * Transform does nothing. When no output is connected, samples and the end of stream stop here
 * after the callbacks.
 */
#include "outside/production/codecs/sample_grabber.h"

namespace qbx::codecs {

SampleGrabber::SampleGrabber(LPUNKNOWN unk, HRESULT* phr)
    : CTransInPlaceFilter("Sample Grabber", unk, CLSID_QbxSampleGrabber, phr, false) {}

CUnknown* SampleGrabber::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new SampleGrabber(unk, &hr);
  if (phr) *phr = hr;
  return f;
}

HRESULT SampleGrabber::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IGrabberCallbacks) return GetInterface(static_cast<IGrabberCallbacks*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT SampleGrabber::CheckInputType(const CMediaType* mt) {
  std::lock_guard lock(mutex_);
  // A part left at GUID_NULL accepts any value; a part that was set must match exactly.
  if (major_ != GUID_NULL && *mt->Type() != major_) return VFW_E_TYPE_NOT_ACCEPTED;
  if (sub_ != GUID_NULL && *mt->Subtype() != sub_) return VFW_E_TYPE_NOT_ACCEPTED;
  if (format_ != GUID_NULL && *mt->FormatType() != format_) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// The sample passes in place; nothing is changed.
HRESULT SampleGrabber::Transform(IMediaSample*) { return S_OK; }

HRESULT SampleGrabber::Receive(IMediaSample* sample) {
  GrabberSampleCallback cb;
  void* ctx;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so a callback can call back into the setters
    // without deadlocking on mutex_.
    cb = sample_cb_;
    ctx = sample_ctx_;
  }
  if (cb) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT t = sample->GetTime(&start, &stop);
    // If GetTime fails, the callback gets valid FALSE and start and stop of 0.
    BOOL valid = SUCCEEDED(t) ? TRUE : FALSE;
    // S_OK upstream drops only this sample; the next one is handled as usual.
    if (FAILED(cb(sample, &start, &stop, valid, ctx))) return S_OK;  // dropped; the stream goes on
  }
  // With nothing downstream the filter acts as a sink and the sample ends here.
  if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
  return CTransInPlaceFilter::Receive(sample);
}

HRESULT SampleGrabber::EndOfStream() {
  GrabberEndOfStreamCallback cb;
  void* ctx;
  {
    std::lock_guard lock(mutex_);
    cb = eos_cb_;
    ctx = eos_ctx_;
  }
  if (cb) cb(ctx);
  if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
  return CTransInPlaceFilter::EndOfStream();
}

HRESULT SampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* mt) {
  std::lock_guard lock(mutex_);
  // A null type clears all three parts, so any input type is accepted again.
  if (!mt) {
    major_ = sub_ = format_ = GUID_NULL;
    return S_OK;
  }
  major_ = mt->majortype;
  sub_ = mt->subtype;
  format_ = mt->formattype;
  return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  if (!m_pInput || !m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // CopyMediaType allocates the format block; the caller frees it, as the test does with
  // FreeMediaType.
  return CopyMediaType(mt, &m_pInput->CurrentMediaType());
}

HRESULT SampleGrabber::SetSampleCallback(GrabberSampleCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  sample_cb_ = callback;
  sample_ctx_ = context;
  return S_OK;
}

HRESULT SampleGrabber::SetEndOfStreamCallback(GrabberEndOfStreamCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  eos_cb_ = callback;
  eos_ctx_ = context;
  return S_OK;
}

}  // namespace qbx::codecs
