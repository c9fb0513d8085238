#pragma once
// Keeps one time line through a program stream that a multiplexer writes in parts. Each
// new multiplexer starts its clock at zero; its packs are moved on by a fixed number of
// 90 kHz ticks (the SCR of each pack header, the PTS and DTS of each PES header), so that
// the stream goes on where the last part left it. A pack's SCR never comes before the
// last pack has been sent at its mux rate.
#include <cstddef>
#include <cstdint>

namespace qbx::codecs {

class PsTimeline {
 public:
  // The ticks added to every time from now on.
  void set_shift(int64_t ticks) { shift_ = ticks; }
  // MPEG-2 packs as the multiplexer writes them, whole, in order. Bytes that do not parse
  // as packs and PES packets are left as they are, and so is the rest of that piece.
  void apply(uint8_t* data, size_t size);
  // A new stream: no shift, no pack seen.
  void reset();

 private:
  void move_scr(uint8_t* pack);

  int64_t shift_ = 0;
  bool have_scr_ = false;
  int64_t last_scr_ = 0;        // the last SCR written, not wrapped
  uint32_t last_rate_ = 0;      // its mux rate, 50 bytes a second
  uint64_t since_last_ = 0;     // bytes from that pack's start on
};

}  // namespace qbx::codecs
