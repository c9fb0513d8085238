/*
 * The push source's output pin takes samples from a caller through Deliver and passes each
 * straight to the connected input pin's Receive, on the caller's thread. The pin's own allocator
 * buffers are never filled. The mutex deliver_ serializes Deliver, SignalStop, rearm and
 * BreakConnect, so a disconnection cannot run in the middle of a delivery. SignalStop sends end of
 * stream once and from then on rejects samples; the filter's Pause, when it leaves the stopped
 * state, calls rearm so the next run takes samples again. The caller must set the pin's only media
 * type with SetMediaType before connecting.
 */
#include "outside/production/codecs/push_source.h"

namespace qbx::codecs {

PushPin::PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr, REFIID control_iid)
    : CBaseOutputPin("push pin", filter, lock, phr, u"Output"), control_iid_(control_iid) {}

HRESULT PushPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // Only the control IID given at construction is answered here; a query for any other IID goes to
  // the base output pin.
  if (riid == control_iid_) return GetInterface(static_cast<IPushPinControl*>(this), object);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

HRESULT PushPin::CheckMediaType(const CMediaType* mt) {
  // Until SetMediaType has given a type, no connection is accepted.
  if (!type_.IsValid()) return VFW_E_TYPE_NOT_ACCEPTED;
  // Major type and subtype must match exactly; a format type of GUID_NULL from the other pin
  // counts as any format.
  return *mt->Type() == type_.majortype && *mt->Subtype() == type_.subtype &&
                 (*mt->FormatType() == GUID_NULL || *mt->FormatType() == type_.formattype)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // One type is offered, at position 0; later positions, or no type yet, end the enumeration.
  if (position > 0 || !type_.IsValid()) return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

HRESULT PushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The samples come from the caller; the pin's own buffers are not used.
  request->cBuffers = std::max<LONG>(request->cBuffers, 1);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, 1);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT PushPin::BreakConnect() {
  // Taking deliver_ makes a delivery in progress finish before the connection is broken, and keeps
  // a new one from starting halfway.
  std::lock_guard lock(deliver_);
  return CBaseOutputPin::BreakConnect();
}

HRESULT PushPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  // While connected the type stays fixed, so the connection never holds a type that CheckMediaType
  // would refuse.
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  type_ = *mt;
  return S_OK;
}

HRESULT PushPin::Deliver(IMediaSample* sample, LONG actual_length) {
  if (!sample) return E_POINTER;
  std::lock_guard lock(deliver_);
  // The stop check comes first, so after SignalStop every sample gets VFW_E_SAMPLE_REJECTED_EOS,
  // whatever its length or the connection state.
  if (stopped_) return VFW_E_SAMPLE_REJECTED_EOS;
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // A negative length keeps the sample's own data length; a length above the buffer size is
  // refused before the sample is touched.
  if (actual_length >= 0) {
    if (actual_length > sample->GetSize()) return E_INVALIDARG;
    sample->SetActualDataLength(actual_length);
  }
  return m_pInputPin->Receive(sample);
}

HRESULT PushPin::SignalStop() {
  std::lock_guard lock(deliver_);
  // A second SignalStop returns S_OK without sending another end of stream, so downstream sees one
  // end per run.
  if (stopped_) return S_OK;
  stopped_ = true;
  // stopped_ is set even when unconnected or stopped, so Deliver keeps rejecting until rearm.
  if (!m_Connected || IsStopped()) return S_OK;
  return DeliverEndOfStream();
}

void PushPin::rearm() {
  std::lock_guard lock(deliver_);
  stopped_ = false;
}

PushSource::PushSource(LPUNKNOWN unk, REFCLSID clsid, REFIID control_iid, HRESULT* phr)
    : CBaseFilter("Push Source", unk, &lock_, clsid), pin_(new PushPin(this, &lock_, phr, control_iid)) {}

PushSource::~PushSource() { delete pin_; }

HRESULT PushSource::Pause() {
  CAutoLock lock(&lock_);
  // Rearming only on the way out of stopped means a pause during a run leaves a signalled stop in
  // force.
  if (IsStopped()) pin_->rearm();
  return CBaseFilter::Pause();
}

CUnknown* PushSource::CreateVideo(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  // The video and audio sources differ only in class id and in the control IID their pin answers.
  auto* f = new PushSource(unk, CLSID_VideoPushSource, IID_IVideoPushPin, &hr);
  if (phr) *phr = hr;
  return f;
}

CUnknown* PushSource::CreateAudio(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new PushSource(unk, CLSID_AudioPushSource, IID_IAudioPushPin, &hr);
  if (phr) *phr = hr;
  return f;
}

}  // namespace qbx::codecs
