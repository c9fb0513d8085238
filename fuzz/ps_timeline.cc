// Moving the times and bounds of a program stream: pieces of any bytes, parts with any
// shift; nothing is read or written outside the piece, and the piece keeps its size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/production/codecs/ps_timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  int64_t shift = 0;
  std::memcpy(&shift, data, 8);
  qbx::codecs::PsTimeline timeline;
  timeline.set_shift(shift % (int64_t(1) << 34));
  size_t at = 9, piece = data[8] % 64 + 1;
  while (at < size) {
    if (piece % 7 == 0) {  // a later part: its own shift, and the bounds of those before
      shift = shift / 2 + int64_t(piece) * 90000;
      timeline.set_shift(shift % (int64_t(1) << 34));
    }
    const size_t n = std::min(piece * 37, size - at);
    std::vector<uint8_t> bytes(data + at, data + at + n);  // exactly the piece: overruns show
    timeline.apply(bytes.data(), bytes.size());
    at += n;
    piece = piece * 5 % 97 + 1;
  }
  return 0;
}
