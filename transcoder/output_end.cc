/*
 * Tracks the end of one run's encoded output from the encode graph's error events and the calls
 * that hand chunks out; pending combines these. An error wins over an end.
 */
#include "transcoder/output_end.h"

#include "platform/dshow/errors.h"

namespace qbx::transcoder {

void OutputEnd::watch(IMediaEventEx* events) {
  if (events) events->AddRef();
  events_ = com::ComPtr<IMediaEventEx>::adopt(events);
  failed_ = false;
}

void OutputEnd::take_events() {
  if (!events_) return;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (events_->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (code == EC_ERRORABORT) failed_ = true;
    events_->FreeEventParams(code, param1, param2);
  }
}

bool OutputEnd::failed() {
  take_events();
  return failed_;
}

void OutputEnd::reset(Clock::time_point now) {
  take_events();
  failed_ = false;
  end_sent_ = false;
  encoded_ended_ = false;
  last_moved_ = ticks(now);
}

void OutputEnd::chunk_begin(Clock::time_point now) {
  ++calls_;
  last_moved_ = ticks(now);
}

void OutputEnd::chunk_end(Clock::time_point now) {
  last_moved_ = ticks(now);
  --calls_;
}

// Order matters: an error keeps the end untold even after the encoded end. Otherwise silence past
// kOutputStall counts as finished. For example, 12 s without a chunk or an open call gives false.
bool OutputEnd::pending(Clock::time_point now) {
  if (failed()) return true;
  if (encoded_ended_) return false;
  if (calls_ > 0) return true;
  return ticks(now) - last_moved_ < Clock::duration(kOutputStall).count();
}

}  // namespace qbx::transcoder
