#pragma once
// Keeps one time line through a program stream that a multiplexer writes in parts. Each
// new multiplexer starts its clock at zero; its packs are moved on by a fixed number of
// 90 kHz ticks (the SCR of each pack header, the PTS and DTS of each PES header), so that
// the stream goes on where the last part left it. A pack's SCR never comes before the
// last pack has been sent at its mux rate; where that holds a pack back so far that one of
// its PES would arrive after its time, the rest of the stream, times and all, moves later
// by as much as that PES needs. Every system header tells the bounds of the whole stream,
// though a later multiplexer knows only its own streams.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qbx::codecs {

class PsTimeline {
 public:
  // The ticks added to every time from now on, besides what holding PES back added.
  void set_shift(int64_t ticks) { shift_ = ticks; }
  // MPEG-2 packs as the multiplexer writes them, whole, in order. Bytes that do not parse
  // as packs and PES packets are left as they are, and so is the rest of that piece.
  void apply(uint8_t* data, size_t size);
  // A new stream: no shift, no pack seen, no bounds known.
  void reset();

 private:
  void move_scr(uint8_t* pack);
  void move_stamps(uint8_t* pes, size_t size);
  void cover_whole_stream(uint8_t* header, size_t size);

  int64_t shift_ = 0;
  int64_t held_ = 0;            // added so that no PES came after its time
  bool have_scr_ = false;
  int64_t last_scr_ = 0;        // the last SCR written, not wrapped
  uint32_t last_rate_ = 0;      // its mux rate, 50 bytes a second
  uint64_t since_last_ = 0;     // bytes from that pack's start on

  // The largest bounds any system header gave so far.
  uint32_t rate_bound_ = 0;
  uint8_t audio_bound_ = 0;
  uint8_t video_bound_ = 0;
  // By stream id from 0xB8 on: the entry's scale bit and size (14 bits); 0 for none.
  std::array<uint16_t, 0x100 - 0xB8> stream_bounds_{};
};

}  // namespace qbx::codecs
