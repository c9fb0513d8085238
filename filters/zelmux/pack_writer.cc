/*
 * Turns stream bytes into PES packets inside fixed-size packs. A pack is acquired from the sink
 * when the first byte needs room. It is delivered when full, or when a write ends with a gap too
 * small to leave open. pack_, fill_, packet_ and stream_ survive between calls, so consecutive
 * writes of one stream without a PTS extend the same PES packet.
 */
#include "filters/zelmux/pack_writer.h"

#include <algorithm>
#include <cstring>

namespace zelmux {

using namespace psfmt;

PackWriter::PackWriter(PackSink& sink, size_t pack_size)
    : sink_(sink), size_(pack_size ? pack_size : kDefaultPackSize) {}

// Drops the pointer without delivering anything; the buffer stays with the sink.
void PackWriter::reset() {
  pack_ = nullptr;
  fill_ = 0;
  stream_ = 0;
}

WriteStatus PackWriter::open_pack() {
  pack_ = sink_.acquire(size_);
  if (!pack_) return WriteStatus::kNoBuffer;
  std::memcpy(pack_, kPrefix, 3);
  pack_[3] = kPackId;
  put_scr(pack_ + kPackScrOffset, scr_);
  // The rate field counts 400-bit units clamped to 1..4194303, so 8,000,000 bps gives 20000 and an
  // unset rate gives 1.
  put_mux_rate(pack_ + kPackMuxRateOffset, std::clamp<uint64_t>(mux_rate_ / kMuxRateUnit, 1, kMuxRateFieldMax));
  pack_[kPackStuffingOffset] = kPackStuffingBase;
  fill_ = kPackHeaderSize;
  // stream_ 0 forces a fresh PES header for the next bytes.
  stream_ = 0;
  return WriteStatus::kOk;
}

WriteStatus PackWriter::deliver_pack() {
  const bool ok = sink_.deliver(size_);
  // The writer is reset even when delivery fails, so a refused buffer is never written again.
  reset();
  if (!ok) return WriteStatus::kRefused;
  // Unmeasured, the packs go out at 1,000,000 bytes per second.
  scr_ += ticks_ ? ticks_ : static_cast<int64_t>(size_ * 9 / 100);
  return WriteStatus::kOk;
}

// Shifts the packet data right by gap and fills the gap with 0xFF inside the pack header. The
// stuffing length lives in the low three bits, so gap must stay at 7 or less; callers pass at most
// 5. packet_ is not moved because delivery follows at once.
void PackWriter::stuff(size_t gap) {
  std::memmove(pack_ + kPackHeaderSize + gap, pack_ + kPackHeaderSize, fill_ - kPackHeaderSize);
  std::memset(pack_ + kPackHeaderSize, kFill, gap);
  pack_[kPackStuffingOffset] = static_cast<uint8_t>(kPackStuffingBase | gap);
  fill_ += gap;
}

// Needs a gap of at least the 6-byte padding header. For example, a gap of 10 writes a padding
// length of 4.
void PackWriter::pad(size_t gap) {
  uint8_t* p = pack_ + fill_;
  std::memcpy(p, kPrefix, 3);
  p[3] = kPaddingStream;
  put_be16(p + kPesLengthOffset, static_cast<uint16_t>(gap - kPaddingHeaderSize));
  std::memset(p + kPaddingHeaderSize, kFill, gap - kPaddingHeaderSize);
  fill_ += gap;
}

WriteStatus PackWriter::write(uint8_t stream, const uint8_t* p, size_t n, std::optional<int64_t> pts,
                              const Pstd* pstd) {
  // A PTS always opens a new PES packet, even when the same stream continues.
  if (pts) stream_ = 0;
  bool first = true;
  while (n > 0) {
    if (!pack_) {
      if (WriteStatus s = open_pack(); s != WriteStatus::kOk) return s;
    }
    if (stream_ != stream) {
      // Only the first header this call begins carries the PTS and P-STD; a continuation in the
      // next pack gets a bare 9-byte header.
      const bool with_pts = first && pts;
      const bool with_pstd = first && pstd;
      const size_t header_data = (with_pts ? kPtsSize : 0) + (with_pstd ? kExtensionSize : 0);
      // At least one payload byte must fit after the header.
      if (size_ - fill_ <= kPesHeaderSize + header_data) {
        // No room for a packet with payload; cannot happen after our own writes.
        if (WriteStatus s = close_pack(); s != WriteStatus::kOk) return s;
        continue;
      }
      uint8_t* h = pack_ + fill_;
      std::memcpy(h, kPrefix, 3);
      h[3] = stream;
      // The length starts at 3 plus the header data, for example 11 with both PTS and P-STD, and
      // each payload chunk adds to it.
      put_be16(h + kPesLengthOffset, static_cast<uint16_t>(kPesHeaderSize - kPesFixedSize + header_data));
      h[kPesMarkerOffset] = kPesMarkerWritten;
      h[kPesFlagsOffset] = static_cast<uint8_t>((with_pts ? kPtsFlag : 0) | (with_pstd ? kExtensionFlag : 0));
      h[kPesHeaderLengthOffset] = static_cast<uint8_t>(header_data);
      uint8_t* q = h + kPesHeaderSize;
      if (with_pts) {
        put_pts(q, *pts);
        q += kPtsSize;
      }
      if (with_pstd) {
        q[0] = kExtensionPstdOnly;
        put_pstd(q + 1, *pstd);
      }
      packet_ = fill_;
      fill_ += kPesHeaderSize + header_data;
      stream_ = stream;
      first = false;
    }
    const size_t c = std::min(n, size_ - fill_);
    std::memcpy(pack_ + fill_, p, c);
    uint8_t* len = pack_ + packet_ + kPesLengthOffset;
    put_be16(len, static_cast<uint16_t>(get_be16(len) + c));
    fill_ += c;
    p += c;
    n -= c;
    // A full pack is delivered, and the loop opens a new pack with a new header because reset
    // cleared stream_.
    if (fill_ == size_) {
      if (WriteStatus s = deliver_pack(); s != WriteStatus::kOk) return s;
      continue;
    }
    if (n == 0) {
      // A gap of 0 is handled above. Gaps of 1 to 5 are stuffed, 6 to 21 are padded, and larger
      // gaps stay open for the next write.
      const size_t gap = size_ - fill_;
      if (gap > kPaddingMax) break;  // room for the next bytes
      if (gap <= kPackStuffingMax)
        stuff(gap);
      else
        pad(gap);
      return deliver_pack();
    }
  }
  return WriteStatus::kOk;
}

WriteStatus PackWriter::close_pack() {
  // Nothing is sent when no pack is open or the pack is already full.
  if (!pack_ || fill_ == 0 || fill_ >= size_) return WriteStatus::kOk;
  const size_t gap = size_ - fill_;
  if (gap > kPackStuffingMax)
    pad(gap);
  else
    stuff(gap);
  return deliver_pack();
}

WriteStatus PackWriter::end_stream() {
  static constexpr uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, kSequenceEnd};
  // The sequence end code may fill and deliver the pack, leaving none open.
  if (WriteStatus s = write(kVideoStream0, kSequenceEndCode, sizeof kSequenceEndCode); s != WriteStatus::kOk) return s;
  if (!pack_) return WriteStatus::kOk;
  // The program end code is added only when its 4 bytes fit, and the rest of the pack is filled
  // with 0xFF.
  if (size_ - fill_ >= kStartCodeSize) {
    std::memcpy(pack_ + fill_, kPrefix, 3);
    pack_[fill_ + 3] = kProgramEnd;
    fill_ += kStartCodeSize;
  }
  std::memset(pack_ + fill_, kFill, size_ - fill_);
  fill_ = size_;
  return deliver_pack();
}

}  // namespace zelmux
