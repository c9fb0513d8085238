#include "platform/dshow/ffmpeg/time_lines.h"

#include <algorithm>

namespace qbx::dshow::av {
namespace {

using Time = TimeLines::Time;

// a - b, or kNoTime when it does not fit.
Time minus(Time a, Time b) {
  Time d = 0;
  return __builtin_sub_overflow(a, b, &d) || d == TimeLines::kNoTime ? TimeLines::kNoTime : d;
}

bool far(Time d) { return d == TimeLines::kNoTime || d >= TimeLines::kLeap || d <= -TimeLines::kLeap; }

}  // namespace

void TimeLines::begin(size_t streams) { lines_.assign(streams, Line{}); }

Time TimeLines::there(int stream) const {
  Time at = kNoTime;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (int(i) != stream && lines_[i].last != kNoTime) at = std::max(at, lines_[i].last);
  return at;
}

Time TimeLines::place(int stream, Time start, Time stop) {
  if (stream < 0 || size_t(stream) >= lines_.size()) return 0;
  return place(stream, start, stop, there(stream));
}

Time TimeLines::place(int stream, Time start, Time stop, Time there) {
  if (stream < 0 || size_t(stream) >= lines_.size()) return 0;
  Line& l = lines_[size_t(stream)];
  if (start == kNoTime) return l.offset;
  Time on = 0, on_stop = 0;
  if (__builtin_add_overflow(start, l.offset, &on)) return l.offset;
  if (stop == kNoTime || __builtin_add_overflow(std::max(start, stop), l.offset, &on_stop)) on_stop = on;
  const Time lead = there == kNoTime ? kNoTime : minus(on, there);
  const bool stepped = l.end != kNoTime && far(minus(on, l.end));
  if (stepped && lead != kNoTime && l.lead != kNoTime && far(minus(lead, l.lead))) {
    // A leap: the stream goes on from the end of its last packet.
    const Time shift = minus(l.end, on);
    Time offset = 0;
    if (shift != kNoTime && !__builtin_add_overflow(l.offset, shift, &offset)) {
      const Time length = std::max<Time>(minus(on_stop, on), 0);
      l.offset = offset;
      on = l.end;
      if (__builtin_add_overflow(on, length, &on_stop)) on_stop = on;
      l.lead = minus(on, there);
    } else {
      l.lead = lead;
    }
  } else {
    l.lead = lead;
  }
  l.last = on;
  // After a step that was no leap (a gap, a seek's first packet) its end starts afresh.
  l.end = l.end == kNoTime || stepped ? on_stop : std::max(l.end, on_stop);
  return l.offset;
}

}  // namespace qbx::dshow::av
