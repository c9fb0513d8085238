// The I-frame index scan, the backward I-frame search, and assembling an I-frame's
// packets.
#include <algorithm>
#include <cstring>

#include "platform/base/debug_log.h"
#include "server/mpeg/mpeg_format.h"
#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/start_code.h"

namespace zelsms {

using namespace mpegfmt;
using qbx::base::trace;

namespace {

// Bytes the scan needs to test a start code: a video PES header up to b6.
constexpr size_t kIscanNeed = kMpegIframeCarryMax + 1;

bool append_current(MpegScanState& s) {
  if (s.index_count >= kMpegIndexMax) return false;
  s.index[s.index_count++] = MpegIndexEntry{s.pkt_pos, s.pkt_size};
  return true;
}

void clear_current(MpegScanState& s) {
  s.pkt_pos = 0;
  s.pkt_size = 0;
  s.pkt_stored = false;
}

void take_packet(MpegScanState& s, const uint8_t* b, int64_t pos) {
  s.pkt_pos = pos;
  s.pkt_size = static_cast<uint32_t>(be16(b + kPesLengthOffset)) + kPesFixedSize;
  s.pkt_stored = false;
}

// Too many packets for one I-frame: the scan starts again with an empty index.
void drop_oversized(MpegScanState& s) {
  trace("Fatal: too many pkts %d(%d)", static_cast<int>(s.index_count), static_cast<int>(kMpegIndexMax));
  s.index_count = 0;
  s.gop_flag = 1;
  clear_current(s);
  s.iscan_state = 0;
}

}  // namespace

void iframe_scan_reset(MpegStreamState& st) {
  MpegScanState& s = st.scan;
  s.index_count = 0;
  s.iscan_state = 0;
  s.gop_flag = 1;
  clear_current(s);
  s.iscan_carry_len = 0;
  s.iscan_consumed = 0;
}

uint8_t* getsbuf(MpegStreamState& st, uint32_t* length) {
  MpegScanState& s = st.scan;
  uint32_t carry = s.iscan_carry_len;
  s.iscan_carry_len = 0;
  *length += carry;
  return mpegscan::put_carry(st, s.iscan_carry, carry);
}

namespace mpegscan {

int iframe_scan_at(MpegStreamState& st, const uint8_t* block, size_t length, int64_t base,
                   bool block_positions, size_t* stop) {
  MpegScanState& s = st.scan;
  if (block_positions && s.iscan_consumed) {
    // Keep positions counting from this block's first byte.
    for (uint32_t k = 0; k < s.index_count; ++k) s.index[k].position -= s.iscan_consumed;
    s.pkt_pos -= s.iscan_consumed;
  }
  s.iscan_consumed = static_cast<int64_t>(length);
  s.tail_size = 0;

  size_t i = 0;
  bool again = false;  // a new state takes the same start code again
  while (length >= kIscanNeed && i + kIscanNeed <= length) {
    // Only the codes the states below act on; any other start code would only move
    // the scan on by one byte. Picture starts count from state 2 on.
    size_t j = again ? i : startcode::find_index_code(block, i, length - kIscanNeed, s.iscan_state >= 2);
    again = false;
    if (j == SIZE_MAX) break;
    const uint8_t* b = block + j;
    const uint32_t code = be32(b);
    const int64_t pos = base + static_cast<int64_t>(j);
    switch (s.iscan_state) {
      case 0:
        if (is_video_pes(code)) {
          take_packet(s, b, pos);
          if (s.stream_type < 0) s.stream_type = is_mpeg2_pes(b) ? 1 : 0;
          s.index_count = 0;
          s.iscan_state = 1;
          i = j + kPesFixedSize;
        } else {
          i = j + 1;
        }
        break;
      case 1:
        if (is_video_pes(code)) {
          s.iscan_state = 0;
          i = j;
          again = true;
        } else if (code == kGopHeader || code == kSequenceHeader) {
          s.index_count = 0;
          s.gop_flag = code == kGopHeader ? 1 : 0;
          s.iscan_state = 2;
          i = j + kStartCodeSize;
        } else {
          i = j + 1;
        }
        break;
      case 2:
        if (is_video_pes(code)) {
          if (!append_current(s)) {
            drop_oversized(s);
            if (stop) *stop = j + kPesFixedSize;
            return 0;
          }
          take_packet(s, b, pos);
          i = j + kPesFixedSize;
        } else if (code == kSequenceHeader) {
          trace("seen another SeqHdr");
          s.iscan_state = 1;
          i = j;
          again = true;
        } else if (code == kGopHeader) {
          if (s.gop_flag == 0) {
            i = j + kStartCodeSize;
          } else {
            trace("seen another GOP");
            s.iscan_state = 1;
            i = j;
            again = true;
          }
        } else if (code == kPictureStart) {
          if (picture_type(b) == kPictureTypeI) {
            if (!append_current(s)) {
              drop_oversized(s);
              if (stop) *stop = j + kStartCodeSize;
              return 0;
            }
            s.pkt_stored = true;
            s.iscan_state = 3;
            i = j + kStartCodeSize;
          } else {
            trace("First Pic in GOP is NOT I-Frame");
            s.index_count = 0;
            s.gop_flag = 1;
            s.iscan_state = 0;
            if (stop) *stop = j + kStartCodeSize;
            return 0;  // the rest of this block is not scanned
          }
        } else {
          i = j + 1;
        }
        break;
      default:  // 3: the I-frame's remaining packets
        if (is_video_pes(code)) {
          if (!s.pkt_stored && !append_current(s)) {
            drop_oversized(s);
            if (stop) *stop = j + kPesFixedSize;
            return 1;
          }
          take_packet(s, b, pos);
          i = j + kPesFixedSize;
          if (s.index_count >= kMpegIndexMax) {
            drop_oversized(s);
            if (stop) *stop = i;
            return 1;  // an empty I-frame
          }
        } else if (code == kPictureStart) {
          const int64_t pkt_end = s.pkt_pos + static_cast<int64_t>(s.pkt_size);
          if (pos < pkt_end && pos + static_cast<int64_t>(kStartCodeSize) > pkt_end) {
            // A prefix at the very end of the packet: its code byte opens the next video
            // packet's payload, and the 00 seen here is the next header's. Mostly a
            // slice's; extracts finds a picture's in the payloads.
            i = j + 1;
            break;
          }
          if (pos >= pkt_end) {
            trace("This is very sick @(%ud, %d)", static_cast<unsigned>(pos), static_cast<int>(s.pkt_size));
            s.index_count = 0;
            s.iscan_state = 0;
            if (stop) *stop = j + kStartCodeSize;
            return 0;
          }
          // An MPEG-1 I-frame ends with the packet that carries the next picture's
          // start code; in MPEG-2 that packet is not part of it, but its front up to the
          // start code still holds the I-frame's last slices.
          if (s.stream_type == 0 && !s.pkt_stored) append_current(s);
          if (s.stream_type != 0 && !s.pkt_stored) {
            s.tail_pos = s.pkt_pos;
            s.tail_size = static_cast<uint32_t>(pos - s.pkt_pos);
          }
          if (picture_type(b) == kPictureTypeI) trace("problematic stream: continued I-Frames");
          trace("profiler: I-frame with %d packets", static_cast<int>(s.index_count));
          s.iscan_state = 0;
          clear_current(s);
          if (stop) *stop = j + kStartCodeSize;
          return 1;
        } else {
          i = j + 1;
        }
        break;
    }
  }
  size_t from = length >= kMpegIframeCarryMax ? std::max(i, length - kMpegIframeCarryMax) : i;
  size_t n = from < length ? length - from : 0;
  if (n) std::memcpy(s.iscan_carry, block + from, n);
  s.iscan_carry_len = static_cast<uint32_t>(n);
  s.iscan_consumed = static_cast<int64_t>(from);
  return 0;
}

int scan_file_block(MpegStreamState& st, const SFile& file, uint32_t piece, const ScanGoOn& go_on, uint32_t* bytes) {
  if (bytes) *bytes = 0;
  int64_t pos = 0;
  if (piece == 0 || sftell(file, &pos) != 0) return -1;
  piece = std::min(piece, kMpegBlockSize);
  uint32_t got = 0;
  bool scanning = true;
  int result = 0;
  while (got < kMpegBlockSize) {
    const uint32_t want = std::min(piece, kMpegBlockSize - got);
    // Every piece goes to the front of the buffer, whose lines the last piece left in
    // the cache; the carried bytes go in front of it as in front of a whole block.
    const uint32_t n = sfread(file, st.block(), want);
    if (n == 0) break;
    if (scanning) {
      uint32_t len = n;
      const uint8_t* region = getsbuf(st, &len);
      const int64_t base = pos + got - (len - n);
      size_t at = 0;
      for (;;) {
        size_t stop = 0;
        const int r = iframe_scan_at(st, region + at, len - at, base + static_cast<int64_t>(at), false, &stop);
        if (stop == 0) break;  // the piece is used up, its last bytes carried
        at += stop;
        if (!go_on || !go_on(r)) {
          result = r;
          scanning = false;
          break;
        }
      }
    }
    got += n;
    if (n < want) break;
  }
  if (bytes) *bytes = got;
  return got == 0 ? -1 : result;
}

bool scan_to_iframe(MpegStreamState& st, const SFile& file) {
  for (;;) {
    const int r = scan_file_block(st, file);
    if (r < 0) return false;
    if (r == 1) return true;
  }
}

}  // namespace mpegscan

int iframe_scan(MpegStreamState& st, const uint8_t* block, size_t length, const SFile* file) {
  int64_t base = 0;
  if (file) {
    int64_t pos = 0;
    if (sftell(*file, &pos) != 0 || pos < static_cast<int64_t>(length)) {
      trace("Panic: offset[0x%08x-0x%08x] < 0", static_cast<unsigned>(pos), static_cast<unsigned>(length));
      return 0;
    }
    base = pos - static_cast<int64_t>(length);
  }
  return mpegscan::iframe_scan_at(st, block, length, base, file == nullptr, nullptr);
}

void iframe_rscan_reset(MpegStreamState& st) {
  st.scan.rscan_state = 0;
  st.scan.rscan_carry_len = 0;
}

int64_t iframe_rscan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos) {
  MpegScanState& s = st.scan;
  const uint32_t carry = s.rscan_carry_len;
  // The carried bytes (the start of the block after this one) follow the block's end.
  auto at = [&](size_t k) -> uint8_t { return k < length ? block[k] : s.rscan_carry[k - length]; };
  const size_t total = length + carry;
  constexpr size_t kNeed = kPictureTypeOffset + 1;
  if (total >= kNeed) {
    for (size_t o = total - kNeed + 1; o-- > 0;) {
      uint8_t w[kNeed];
      if (o + kNeed <= length) {
        std::memcpy(w, block + o, kNeed);
      } else {
        for (size_t k = 0; k < kNeed; ++k) w[k] = at(o + k);
      }
      if (!has_prefix(w)) continue;
      const uint32_t code = be32(w);
      if (s.rscan_state == 0) {
        if (code == kPictureStart && picture_type(w) == kPictureTypeI) s.rscan_state = 1;
      } else if (is_video_pes(code)) {
        s.rscan_state = 0;
        return block_pos + static_cast<int64_t>(o);
      }
    }
  }
  uint8_t keep[kMpegRscanCarry];
  const size_t n = std::min<size_t>(kMpegRscanCarry, total);
  for (size_t k = 0; k < n; ++k) keep[k] = at(k);
  std::memcpy(s.rscan_carry, keep, n);
  s.rscan_carry_len = static_cast<uint32_t>(n);
  return -1;
}

int64_t assemble_iframe_from_file(MpegStreamState& st, const SFile& file) {
  const MpegScanState& s = st.scan;
  uint64_t need = 0;
  for (uint32_t k = 0; k < s.index_count; ++k) {
    if (s.index[k].position < 0) return kMpegAssembleShortRead;
    need += s.index[k].size;
  }
  if (need > kMpegFrameBufferSize) {
    trace("iframe: %llu bytes in %u packets exceed the buffer", static_cast<unsigned long long>(need),
          s.index_count);
    return kMpegAssembleTooLarge;
  }
  uint32_t total = 0;
  for (uint32_t k = 0; k < s.index_count; ++k) {
    const MpegIndexEntry& e = s.index[k];
    if (sfseek_abs(file, e.position) != 0 || sfread(file, st.assembly + total, e.size) != e.size) {
      trace("iframe: packet @%lld(%u) cut short", static_cast<long long>(e.position), e.size);
      return kMpegAssembleShortRead;
    }
    total += e.size;
  }
  // The tail (extracts gives it its length) is read without moving the file on: a step
  // goes on after the last whole packet.
  int64_t after = 0;
  if (s.tail_size > 0 && s.tail_size <= kMpegFrameBufferSize - total && sftell(file, &after) == 0) {
    const bool read =
        sfseek_abs(file, s.tail_pos) == 0 && sfread(file, st.assembly + total, s.tail_size) == s.tail_size;
    if (sfseek_abs(file, after) != 0) return kMpegAssembleShortRead;
    if (read) total += s.tail_size;
  }
  return total;
}

uint32_t assemble_iframe_from_block(MpegStreamState& st, const uint8_t* block, size_t length) {
  const MpegScanState& s = st.scan;
  uint32_t total = 0;
  for (uint32_t k = 0; k < s.index_count; ++k) {
    const MpegIndexEntry& e = s.index[k];
    if (e.position < 0 || static_cast<uint64_t>(e.position) > length || e.size > length - e.position ||
        e.size > kMpegFrameBufferSize - total) {
      trace("iframe: packet @%lld(%u) outside the block", static_cast<long long>(e.position), e.size);
      return 0;
    }
    std::memcpy(st.assembly + total, block + e.position, e.size);
    total += e.size;
  }
  if (s.tail_size > 0 && s.tail_pos >= 0 && static_cast<uint64_t>(s.tail_pos) <= length &&
      s.tail_size <= length - s.tail_pos && s.tail_size <= kMpegFrameBufferSize - total) {
    std::memcpy(st.assembly + total, block + s.tail_pos, s.tail_size);
    total += s.tail_size;
  }
  return total;
}

bool _round2if(MpegStreamState& st, const SFile& file, int64_t* position) {
  iframe_scan_reset(st);
  // An I-frame of too many packets leaves an empty index; look on for the next.
  while (mpegscan::scan_to_iframe(st, file)) {
    if (st.scan.index_count > 0) {
      *position = st.scan.index[0].position;
      return true;
    }
  }
  return false;
}

}  // namespace zelsms
