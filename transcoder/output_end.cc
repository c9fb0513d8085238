#include "transcoder/output_end.h"

namespace qbx::transcoder {

void OutputEnd::reset(Clock::time_point now) {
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

bool OutputEnd::pending(Clock::time_point now) const {
  if (encoded_ended_) return false;
  if (calls_ > 0) return true;
  return ticks(now) - last_moved_ < Clock::duration(kOutputStall).count();
}

}  // namespace qbx::transcoder
