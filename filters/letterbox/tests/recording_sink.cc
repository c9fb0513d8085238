/*
 * A renderer that accepts any video type. In Receive it copies each sample's data, buffer size,
 * times and flags into a Recorded entry before handing the sample to the base renderer. take
 * returns the entries gathered so far and empties the list; a mutex guards that list between
 * Receive and take.
 */
#include "filters/letterbox/tests/recording_sink.h"

#include <utility>

namespace qbx::letterbox::testing {

RecordingSink::RecordingSink(HRESULT* phr) : CBaseRenderer(CLSID_RecordingSink, "RecordingSink", nullptr, phr) {}

HRESULT RecordingSink::CheckMediaType(const CMediaType* mt) {
  return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Kept as received: a renderer does not render preroll samples.
HRESULT RecordingSink::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  Recorded r;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG n = sample->GetActualDataLength();
  // A sample with no data pointer or no actual length is recorded with empty bytes.
  if (data && n > 0) r.bytes.assign(data, data + n);
  r.size = sample->GetSize();
  r.time_hr = sample->GetTime(&r.start, &r.stop);
  r.media_time_hr = sample->GetMediaTime(&r.media_start, &r.media_stop);
  r.sync_point = sample->IsSyncPoint() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* mt = nullptr;
  // Only whether the sample carried a type is kept; the type itself is freed at once.
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    r.has_type = true;
    DeleteMediaType(mt);
  }
  {
  std::lock_guard lock(mutex_);
  samples_.push_back(std::move(r));
  }
  // Recording first means samples the base renderer turns down are still kept.
  return CBaseRenderer::Receive(sample);
}

std::vector<Recorded> RecordingSink::take() {
  std::lock_guard lock(mutex_);
  // The list is swapped for an empty one, so each sample is returned by one take only.
  return std::exchange(samples_, {});
}

}  // namespace qbx::letterbox::testing
