// Sequence header scan at an open, and the search for an MPEG audio frame header.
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

namespace mpegscan {

// Copies the carried bytes directly in front of st.block(), so carry and the next read form one
// contiguous buffer; it needs count bytes of room before the block.
uint8_t* put_carry(MpegStreamState& st, const uint8_t* carry, uint32_t count) {
  uint8_t* start = st.block() - count;
  if (count) std::memcpy(start, carry, count);
  return start;
}

}  // namespace mpegscan

namespace {

// Keeps the bytes from `from` to the end of the block (at most max of them).
void keep_carry(const uint8_t* block, size_t length, size_t from, uint8_t* carry, uint32_t* carry_len,
                uint32_t max) {
  // Example: length 100, from 10, max 64 gives n 90, so from moves to 36 and the last 64 bytes are
  // kept.
  size_t n = from < length ? length - from : 0;
  if (n > max) {
    from += n - max;
    n = max;
  }
  if (n) std::memcpy(carry, block + from, n);
  *carry_len = static_cast<uint32_t>(n);
}

}  // namespace

// Only meaningful after audhdr_scan has filled the audio fields of scan.
uint16_t mpeg_audio_bit_rate(const MpegScanState& scan) {
  return audio_bit_rate_kbps(scan.audio_id, scan.audio_layer, scan.audio_bitrate_index);
}

int vparam_scan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos) {
  MpegScanState& s = st.scan;
  size_t i = 0;
  // A candidate needs kSeqHdrFieldsEnd bytes so b[4] to b[10] lie inside the block; codes nearer
  // the end are left for the carry.
  while (length >= kSeqHdrFieldsEnd && i + kSeqHdrFieldsEnd <= length) {
    size_t j = startcode::find(block, i, length - kSeqHdrFieldsEnd);
    if (j == SIZE_MAX) break;
    const uint8_t* b = block + j;
    uint32_t code = be32(b);
    if (s.vparam_state == 0) {
      if (code == kSequenceHeader) {
        s.seqhdr_pos = block_pos + static_cast<int64_t>(j);
        // Example: b[4] 0x2D, b[5] 0x01, b[6] 0xE0 give 720 by 480; bit_rate joins b[8], b[9] and
        // the top two bits of b[10] into 18 bits.
        s.horizontal_size = static_cast<uint16_t>(b[4] * 16 + (b[5] >> 4));
        s.vertical_size = static_cast<uint16_t>((b[5] & 0x0F) * 256 + b[6]);
        s.aspect_ratio = b[7] >> 4;
        s.frame_rate = b[7] & 0x0F;
        s.bit_rate = b[8] * 1024u + b[9] * 4u + (b[10] >> 6);
        s.vparam_state = 1;
        i = j + 4;
      } else {
        i = j + 1;
      }
    } else if (code == kSequenceHeader) {
      s.vparam_state = 0;  // a later sequence header replaces the first
      // Setting i to j makes state 0 parse this same header again.
      i = j;
    } else if (code == kGopHeader) {
      s.gop_pos = block_pos + static_cast<int64_t>(j);
      // Header to GOP start now spans what _scan_seqhdr copies, and the carry is dropped.
      s.vparam_carry_len = 0;
      return 1;
    } else {
      i = j + 1;
    }
  }
  // At most kMpegSeqCarryMax trailing bytes not yet passed are kept, so a header split across two
  // reads is seen whole next time.
  size_t from = length >= kMpegSeqCarryMax ? std::max(i, length - kMpegSeqCarryMax) : i;
  keep_carry(block, length, from, s.vparam_carry, &s.vparam_carry_len, kMpegSeqCarryMax);
  return 0;
}

int _scan_seqhdr(MpegStreamState& st, const SFile& file, int64_t start) {
  MpegScanState& s = st.scan;
  s.vparam_state = 0;
  s.vparam_carry_len = 0;
  s.seqhdr_len = 0;

  bool found = false;
  // Reads stop before kMpegSeqHdrScanLimit; block_pos is pos minus the carry, so with pos 4096 and
  // 10 carried bytes, buffer byte 0 stands for file offset 4086.
  for (int64_t pos = start; pos < kMpegSeqHdrScanLimit;) {
    if (sfseek_abs(file, pos) != 0) return 0;
    uint32_t n = sfread(file, st.block(), kMpegOpenScanPiece);
    if (n == 0) break;
    uint32_t carry = s.vparam_carry_len;
    uint8_t* b = mpegscan::put_carry(st, s.vparam_carry, carry);
    if (vparam_scan(st, b, n + carry, pos - carry)) {
      found = true;
      break;
    }
    pos += n;
  }

  // The stored header runs from the sequence header to the GOP header and must fit in 1 to
  // kMpegSeqHdrMax bytes.
  int64_t len = found ? s.gop_pos - s.seqhdr_pos : 0;
  if (len < 1 || len > kMpegSeqHdrMax) {
    trace("In First 10MB of Stream, NO SeqHdr Found or Illegal Seqhdr len[%d]", static_cast<int>(len));
    return 0;
  }
  if (sfseek_abs(file, s.seqhdr_pos) != 0 ||
      sfread(file, s.seqhdr, static_cast<uint32_t>(len)) != static_cast<uint32_t>(len)) {
    // The file shrank under us since the scan.
    qbx::base::debug_output("SMS server fatal error #6");
    // -1 separates a failed re-read from 0, which means no header or a failed seek.
    return -1;
  }
  s.seqhdr_len = static_cast<uint32_t>(len);
  // The file is left where the scan began.
  if (sfseek_abs(file, start) != 0) return 0;
  return 1;
}

bool audhdr_scan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos,
                 int64_t* found) {
  MpegScanState& s = st.scan;
  size_t i = 0;
  while (i + kAudioHeaderSize <= length) {
    // Only positions where a whole header still fits are searched for the first sync byte.
    const void* hit = std::memchr(block + i, kAudioSync0, length - kAudioHeaderSize + 1 - i);
    if (!hit) {
      // No sync byte: i marks the first unsearched position, from which the carry is taken.
      i = length - kAudioHeaderSize + 1;
      break;
    }
    size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - block);
    const uint8_t* b = block + j;
    if ((b[1] & kAudioSync1Mask) != kAudioSync1Mask) {
      i = j + 1;
      continue;
    }
    s.audio_id = (b[1] >> 3) & 1;
    s.audio_layer = (b[1] >> 1) & 3;
    s.audio_bitrate_index = b[2] >> 4;
    s.audio_sampling_index = (b[2] >> 2) & 3;
    s.audio_padding = (b[2] >> 1) & 1;
    s.audio_mode = b[3] >> 6;
    s.audio_mode_ext = (b[3] >> 4) & 3;
    s.audio_carry_len = 0;
    *found = block_pos + static_cast<int64_t>(j);
    return true;
  }
  size_t from = length >= kMpegAudioCarryMax ? std::max(i, length - kMpegAudioCarryMax) : i;
  keep_carry(block, length, from, s.audio_carry, &s.audio_carry_len, kMpegAudioCarryMax);
  return false;
}

bool _scan_audhdr(MpegStreamState& st, const SFile& file, int64_t start) {
  MpegScanState& s = st.scan;
  s.audio_carry_len = 0;
  for (int64_t pos = start; pos < kMpegAudioScanLimit;) {
    if (sfseek_abs(file, pos) != 0) return false;
    uint32_t n = sfread(file, st.block(), kMpegOpenScanPiece);
    // End of file ends the search as a miss.
    if (n == 0) return false;
    uint32_t carry = s.audio_carry_len;
    uint8_t* b = mpegscan::put_carry(st, s.audio_carry, carry);
    int64_t at = 0;
    // A hit leaves the file positioned at the header itself.
    if (audhdr_scan(st, b, n + carry, pos - carry, &at)) return sfseek_abs(file, at) == 0;
    pos += n;
  }
  return false;
}

}  // namespace zelsms
