/*
 * Implements the three input pins on the DirectShow base input pin: each checks and offers media
 * types, takes samples on the streaming thread and hands their bytes to its queue or store.
 * Receive takes the filter's stream lock and then the pin's own lock, lets the base class check
 * the sample, skips preroll samples and pushes the bounded bytes. Video and audio also pass the
 * sample's 90 kHz time and whether the connection carries PES. EndOfStream marks the pin ended and
 * asks the filter whether every connected input has ended.
 */
#include "filters/zelmux/input_pins.h"

#include <algorithm>

#include "filters/zelmux/mux_filter.h"
#include "filters/zelmux/sample_input.h"

namespace zelmux {

namespace {

struct TypePair {
  const GUID* major;
  const GUID* sub;
};

// Hands out the table entry at position; count is the table's length, and a position at or past it
// ends the enumeration with VFW_S_NO_MORE_ITEMS.
HRESULT offer_type(const TypePair* types, int count, int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position >= count) return VFW_S_NO_MORE_ITEMS;
  *mt = CMediaType();
  mt->SetType(types[position].major);
  mt->SetSubtype(types[position].sub);
  return S_OK;
}

bool one_of(const GUID& g, std::initializer_list<const GUID*> list) {
  return std::any_of(list.begin(), list.end(), [&](const GUID* x) { return *x == g; });
}

// Bytes of a sample, bounded by its buffer.
bool sample_bytes(IMediaSample* sample, const uint8_t** data, size_t* size) {
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) return false;
  // The actual length is clamped to 0..buffer size, so the size passed on stays within the buffer.
  const LONG n = std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize());
  *data = p;
  *size = static_cast<size_t>(n);
  return true;
}

const TypePair kVideoTypes[] = {
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&GUID_NULL, &GUID_NULL},
};
const TypePair kAudioTypes[] = {
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},
};
const TypePair kSubtitleTypes[] = {{&GUID_NULL, &GUID_NULL}};

}  // namespace

MuxInputPin::MuxInputPin(LPCTSTR object_name, PsMuxFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(object_name, filter, filter->pStateLock(), phr, name), filter_(filter) {}

int64_t MuxInputPin::sample_time(IMediaSample* sample) {
  int64_t t = 0;
  LONGLONG media_start = 0, media_end = 0;
  // Both times are in 100 ns units, and * 9 / 1000 turns them into 90 kHz ticks; for example,
  // 10,000,000 (1 s) becomes 90,000.
  if (SUCCEEDED(sample->GetMediaTime(&media_start, &media_end))) t = media_start * 9 / 1000;
  REFERENCE_TIME start = 0, end = 0;
  const HRESULT hr = sample->GetTime(&start, &end);
  // A stream time, even one without a stop time, overrides the media time; with neither, the
  // result stays 0.
  if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) t = start * 9 / 1000;
  return t;
}

HRESULT MuxInputPin::Active() {
  ended_ = false;
  return CBaseInputPin::Active();
}

HRESULT MuxInputPin::SetMediaType(const CMediaType* mt) {
  const HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (SUCCEEDED(hr)) pes_ = m_mt.majortype == MEDIATYPE_MPEG2_PES;
  return hr;
}

HRESULT MuxInputPin::EndOfStream() {
  {
    CAutoLock stream(filter_->stream_lock());
    ended_ = true;
  }
  // This is called after the stream lock is released; the filter takes its own lock to compare all
  // inputs.
  filter_->input_ended();
  return S_OK;
}

// ---- "Video In"

VideoInPin::VideoInPin(PsMuxFilter* filter, HRESULT* phr) : MuxInputPin("VideoInPin", filter, phr, u"Video In") {}

HRESULT VideoInPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  // Accepts any of the four major types with an MPEG-2 video subtype or a null subtype.
  if (one_of(mt->majortype, {&MEDIATYPE_MPEG2_PES, &MEDIATYPE_Video, &MEDIATYPE_Stream, &GUID_NULL}) &&
      one_of(mt->subtype, {&MEDIASUBTYPE_MPEG2_VIDEO, &GUID_NULL}))
    return S_OK;
  return E_INVALIDARG;
}

HRESULT VideoInPin::GetMediaType(int position, CMediaType* mt) {
  return offer_type(kVideoTypes, 3, position, mt);
}

HRESULT VideoInPin::Run(REFERENCE_TIME start) {
  // Read again at Run from the connection's current type.
  pes_ = m_mt.majortype == MEDIATYPE_MPEG2_PES;
  return MuxInputPin::Run(start);
}

HRESULT VideoInPin::Inactive() {
  {
    CAutoLock own(&lock_);
    queue_.clear();
  }
  return MuxInputPin::Inactive();
}

HRESULT VideoInPin::Receive(IMediaSample* sample) {
  CAutoLock stream(filter_->stream_lock());
  CAutoLock own(&lock_);
  // The base class refuses samples while stopped or flushing, and that status is returned as is.
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  if (sample->IsPreroll() == S_OK) return S_OK;
  const int64_t t = sample_time(sample);
  // The filter's last video time is updated even when the sample's bytes cannot be read.
  filter_->set_last_video_time(t);
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (sample_bytes(sample, &data, &size)) push_video_sample(queue_, data, size, t, pes_);
  return S_OK;
}

// ---- "Audio In"

AudioInPin::AudioInPin(PsMuxFilter* filter, HRESULT* phr) : MuxInputPin("AudioInPin", filter, phr, u"Audio In") {}

HRESULT AudioInPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  // Audio checks only the major type, so any subtype passes.
  if (one_of(mt->majortype, {&MEDIATYPE_MPEG2_PES, &MEDIATYPE_Audio, &MEDIATYPE_Stream, &GUID_NULL})) return S_OK;
  return E_INVALIDARG;
}

HRESULT AudioInPin::GetMediaType(int position, CMediaType* mt) {
  return offer_type(kAudioTypes, 3, position, mt);
}

HRESULT AudioInPin::Run(REFERENCE_TIME start) {
  pes_ = m_mt.majortype == MEDIATYPE_MPEG2_PES;
  return MuxInputPin::Run(start);
}

HRESULT AudioInPin::Inactive() {
  {
    CAutoLock own(&lock_);
    // Clearing under the pin's lock makes it wait for any Receive in progress, which holds the
    // same lock.
    queue_.clear();
  }
  return MuxInputPin::Inactive();
}

HRESULT AudioInPin::Receive(IMediaSample* sample) {
  CAutoLock stream(filter_->stream_lock());
  CAutoLock own(&lock_);
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  if (sample->IsPreroll() == S_OK) return S_OK;
  const int64_t t = sample_time(sample);
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (sample_bytes(sample, &data, &size)) push_audio_sample(queue_, data, size, t, pes_);
  return S_OK;
}

// ---- "Subtitles In"

SubtitleInPin::SubtitleInPin(PsMuxFilter* filter, HRESULT* phr)
    : MuxInputPin("SubtitleInPin", filter, phr, u"Subtitles In") {}

HRESULT SubtitleInPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  return mt->majortype == GUID_NULL ? S_OK : E_INVALIDARG;
}

HRESULT SubtitleInPin::GetMediaType(int position, CMediaType* mt) {
  return offer_type(kSubtitleTypes, 1, position, mt);
}

HRESULT SubtitleInPin::Receive(IMediaSample* sample) {
  CAutoLock stream(filter_->stream_lock());
  CAutoLock own(&lock_);
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  if (sample->IsPreroll() == S_OK) return S_OK;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Subtitle samples take no time here; the whole packet goes to the store's offer.
  if (sample_bytes(sample, &data, &size)) store_.offer(data, size);
  return S_OK;
}

}  // namespace zelmux
