#pragma once
// Writes streams of bytes as PES packets into fixed-size program-stream packs and hands
// each full pack to a sink.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "filters/zelmux/ps_format.h"

namespace zelmux {

// Where packs go: the output pin's samples, or a test's recorder.
class PackSink {
 public:
  // A buffer of at least n bytes for the next pack; nullptr when none can be had.
  virtual uint8_t* acquire(size_t n) = 0;
  // Hands on the acquired buffer, which holds n bytes; false when it was refused.
  virtual bool deliver(size_t n) = 0;

 protected:
  ~PackSink() = default;
};

enum class WriteStatus { kOk, kNoBuffer, kRefused };

class PackWriter {
 public:
  static constexpr size_t kDefaultPackSize = 2048;
  static constexpr size_t kSvcdPackSize = 2324;

  // pack_size 0 means 2048.
  PackWriter(PackSink& sink, size_t pack_size);

  size_t pack_size() const { return size_; }
  void reset();  // forgets an open pack (its buffer is the sink's)
  bool pack_open() const { return pack_ != nullptr; }
  size_t fill() const { return fill_; }

  void set_scr(int64_t scr) { scr_ = scr; }
  int64_t scr() const { return scr_; }
  void set_mux_rate(uint64_t bits_per_second) { mux_rate_ = bits_per_second; }
  uint64_t mux_rate() const { return mux_rate_; }
  void set_ticks_per_pack(int64_t ticks) { ticks_ = ticks; }
  int64_t ticks_per_pack() const { return ticks_; }

  // Bytes of stream `stream`; a PTS starts a new PES packet, and the PTS and P-STD field
  // go into the first packet that this write begins.
  WriteStatus write(uint8_t stream, const uint8_t* p, size_t n, std::optional<int64_t> pts = std::nullopt,
                    const psfmt::Pstd* pstd = nullptr);
  // Pads or stuffs the open pack to its size and delivers it.
  WriteStatus close_pack();
  // Sequence end code as video bytes, then the program end code and 0xFF to the end of
  // the last pack.
  WriteStatus end_stream();

 private:
  WriteStatus open_pack();
  WriteStatus deliver_pack();
  void stuff(size_t gap);
  void pad(size_t gap);

  PackSink& sink_;
  size_t size_;
  uint8_t* pack_ = nullptr;
  size_t fill_ = 0;
  size_t packet_ = 0;       // offset of the PES packet being filled
  uint8_t stream_ = 0;      // its stream id, 0 for none
  int64_t scr_ = 0;
  uint64_t mux_rate_ = 0;
  int64_t ticks_ = 0;
};

}  // namespace zelmux
