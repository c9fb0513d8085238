/*
 * Implements the multiplexer filter: it owns the three input pins and the output pin, creates each
 * on first request, and answers the configuration and property-page interfaces. sources() hands
 * out pointers into the connected input pins' queues, so the output pin is made inactive before
 * the inputs and deleted before them. input_ended lets the engine end input once every connected
 * input pin has reported end of stream. The output type and packet size are settings held by the
 * filter.
 */
#include "filters/zelmux/mux_filter.h"

#include <new>

#include "filters/zelmux/packet_size.h"
#include "platform/ui/desktop_box.h"
#include "platform/ui/message_box.h"
#include "platform/base/debug_log.h"
#include "platform/com/memory.h"

namespace zelmux {

namespace {

std::atomic<int> g_instances{0};  // numbers the filters of this process

template <class Pin>
Pin* make_pin(PsMuxFilter* filter) {
  HRESULT hr = S_OK;
  Pin* pin = new (std::nothrow) Pin(filter, &hr);
  // A pin whose constructor reports failure is deleted and null is returned, so GetPin returns
  // null and tries again on the next call.
  if (pin && FAILED(hr)) {
    delete pin;
    pin = nullptr;
  }
  return pin;
}

// A warning box on a desktop, and a line on the debugger output in any case.
void warn(const char* caption, const char* text) {
  qbx::ui::desktop_box(std::string(caption) + ": " + text + "\n", text, caption, MB_OK | MB_ICONWARNING);
}

}  // namespace

PsMuxFilter::PsMuxFilter(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter("PsMuxFilter", unk, &filter_lock_, CLSID_ZelMux, phr),
      instance_(++g_instances),
      packet_size_(read_packet_size()) {}

PsMuxFilter::~PsMuxFilter() {
  delete output_;  // stops the engine thread first
  // The input pins go after the output pin because the queues handed out through sources() live in
  // them.
  delete subtitles_;
  delete audio_;
  delete video_;
}

CUnknown* PsMuxFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* f = new (std::nothrow) PsMuxFilter(unk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

HRESULT PsMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_MuxConfig) return GetInterface(static_cast<MuxConfig*>(this), object);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int PsMuxFilter::GetPinCount() { return 4; }

CBasePin* PsMuxFilter::GetPin(int n) {
  // Pins are made lazily under the filter lock, and a failed creation leaves the member null.
  CAutoLock lock(&filter_lock_);
  switch (n) {
    case kVideoPin:
      if (!video_) video_ = make_pin<VideoInPin>(this);
      return video_;
    case kAudioPin:
      if (!audio_) audio_ = make_pin<AudioInPin>(this);
      return audio_;
    case kSubtitlePin:
      if (!subtitles_) subtitles_ = make_pin<SubtitleInPin>(this);
      return subtitles_;
    case kOutputPin:
      if (!output_) {
        HRESULT hr = S_OK;
        output_ = new (std::nothrow) PsOutputPin(this, &filter_lock_, &hr);
        if (output_ && FAILED(hr)) {
          delete output_;
          output_ = nullptr;
        }
      }
      return output_;
    default:
      return nullptr;
  }
}

HRESULT PsMuxFilter::Stop() {
  CAutoLock lock(&filter_lock_);
  // The engine first, so that it finishes before the inputs drop their queues.
  if (output_) output_->Inactive();
  if (video_) video_->Inactive();
  if (audio_) audio_->Inactive();
  if (subtitles_) subtitles_->Inactive();
  return CBaseFilter::Stop();
}

MuxSources PsMuxFilter::sources() {
  CAutoLock lock(&filter_lock_);
  MuxSources s;
  if (video_ && video_->IsConnected()) s.video = &video_->queue();
  if (audio_ && audio_->IsConnected()) s.audio.push_back(&audio_->queue());
  if (subtitles_ && subtitles_->IsConnected()) s.subtitles = &subtitles_->store();
  return s;
}

void PsMuxFilter::input_ended() {
  CAutoLock lock(&filter_lock_);
  bool any = false;
  // Any connected pin that has not yet ended stops the check; missing or unconnected pins are
  // ignored.
  for (MuxInputPin* pin : {static_cast<MuxInputPin*>(video_), static_cast<MuxInputPin*>(audio_),
                           static_cast<MuxInputPin*>(subtitles_)}) {
    if (!pin || !pin->IsConnected()) continue;
    if (!pin->ended()) return;
    any = true;
  }
  // With no connected input, end of input is not signalled.
  if (any && output_) output_->engine().end_of_input();
}

// ---- MuxConfig

HRESULT PsMuxFilter::SetOutputType(const AM_MEDIA_TYPE* mt) {
  CAutoLock lock(&filter_lock_);
  // The type cannot change while running, and a null type resets it to an empty media type.
  if (m_State == State_Running) return E_UNEXPECTED;
  if (!mt) {
    output_type_ = CMediaType();
    return S_OK;
  }
  // Both the video source's peer and the downstream peer are asked; either refusal warns and keeps
  // the old type.
  if (video_ && video_->IsConnected() && video_->GetConnected()->QueryAccept(mt) != S_OK) {
    warn("Format Selection", "Upstream filter cannot provide this type");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (output_ && output_->IsConnected() && output_->GetConnected()->QueryAccept(mt) != S_OK) {
    warn("Format Selection", "Downstream filter cannot accept this type");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  output_type_ = *mt;
  return S_OK;
}

HRESULT PsMuxFilter::GetOutputType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = &output_type_;
  return S_OK;
}

HRESULT PsMuxFilter::GetVideoUpstreamPin(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = video_ ? video_->GetConnected() : nullptr;
  return S_OK;
}

HRESULT PsMuxFilter::GetFilterState(DWORD* state) {
  if (!state) return E_POINTER;
  *state = static_cast<DWORD>(m_State);
  return S_OK;
}

HRESULT PsMuxFilter::SetPacketSize(DWORD size) {
  // A size that is_packet_size rejects leaves the old size in place.
  if (!is_packet_size(size)) return E_UNEXPECTED;
  packet_size_ = size;
  return S_OK;
}

HRESULT PsMuxFilter::GetPacketSize(DWORD* size) {
  if (!size) return E_UNEXPECTED;
  *size = packet_size_;
  return S_OK;
}

HRESULT PsMuxFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // cElems stays 0 until the allocation succeeds, so a failure reports no pages; the caller frees
  // pElems with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_MuxPropertiesPage;
  pages->pElems[1] = CLSID_MuxAboutPage;
  pages->cElems = 2;
  return S_OK;
}

}  // namespace zelmux
