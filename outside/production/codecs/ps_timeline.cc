#include "outside/production/codecs/ps_timeline.h"

#include "outside/production/codecs/mpeg_ps_format.h"

namespace qbx::codecs {
namespace {

bool start_code_at(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

int64_t read_scr(const uint8_t* b) {
  return int64_t((b[0] >> 3) & 7) << 30 | int64_t(b[0] & 3) << 28 | int64_t(b[1]) << 20 |
         int64_t((b[2] >> 3) & 0x1F) << 15 | int64_t(b[2] & 3) << 13 | int64_t(b[3]) << 5 | int64_t(b[4] >> 3);
}

// The marker bits and the SCR extension stay as they were.
void write_scr(uint8_t* b, uint64_t scr) {
  b[0] = uint8_t((b[0] & 0xC4) | ((scr >> 30) & 7) << 3 | ((scr >> 28) & 3));
  b[1] = uint8_t(scr >> 20);
  b[2] = uint8_t((b[2] & 0x04) | ((scr >> 15) & 0x1F) << 3 | ((scr >> 13) & 3));
  b[3] = uint8_t(scr >> 5);
  b[4] = uint8_t((b[4] & 0x07) | (scr & 0x1F) << 3);
}

int64_t read_stamp(const uint8_t* b) {
  return int64_t((b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 | int64_t(b[3]) << 7 |
         int64_t(b[4] >> 1);
}

void write_stamp(uint8_t* b, uint64_t t) {
  b[0] = uint8_t((b[0] & 0xF1) | ((t >> 30) & 7) << 1);
  b[1] = uint8_t(t >> 22);
  b[2] = uint8_t(((t >> 15) & 0x7F) << 1 | 1);
  b[3] = uint8_t(t >> 7);
  b[4] = uint8_t((t & 0x7F) << 1 | 1);
}

uint64_t wrapped(int64_t t) { return uint64_t(t) % ps::kTimeWrap; }

}  // namespace

void PsTimeline::reset() { *this = PsTimeline(); }

void PsTimeline::move_scr(uint8_t* pack) {
  uint8_t* field = pack + ps::kPackScrOffset;
  const uint8_t* rate = pack + ps::kPackMuxRateOffset;
  int64_t scr = read_scr(field) + shift_;
  if (have_scr_) {
    // The last pack leaves the demultiplexer's input at its own rate before this one comes.
    const int64_t sent =
        last_rate_ ? int64_t(since_last_ * 90000 / (uint64_t(last_rate_) * 50)) : 0;
    if (scr < last_scr_ + sent) scr = last_scr_ + sent;
  }
  if (scr < 0) scr = 0;
  write_scr(field, wrapped(scr));
  have_scr_ = true;
  last_scr_ = scr;
  last_rate_ = uint32_t(rate[0]) << 14 | uint32_t(rate[1]) << 6 | uint32_t(rate[2]) >> 2;
  since_last_ = 0;
}

void PsTimeline::apply(uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + ps::kStartCodeSize <= size && start_code_at(data + at)) {
    const uint8_t id = data[at + 3];
    if (id == ps::kPackStart) {
      if (at + ps::kPackMpeg2Size > size || (data[at + 4] & 0xC0) != 0x40) break;
      const size_t length = ps::kPackMpeg2Size + (data[at + ps::kPackStuffingOffset] & 7);
      if (at + length > size) break;
      since_last_ += at;  // what came of the last pack in this piece
      data += at;
      size -= at;
      move_scr(data);
      at = length;
      continue;
    }
    if (id < ps::kFirstPesId) {
      at += ps::kStartCodeSize;  // an end code
      continue;
    }
    if (at + ps::kPesHeaderSize > size) break;
    const size_t total = ps::kPesHeaderSize + (size_t(data[at + ps::kPesLengthOffset]) << 8 | data[at + 5]);
    if (at + total > size) break;
    const bool timed = id != ps::kSystemHeader && id != ps::kPaddingStream && id != ps::kPrivateStream2;
    if (timed && total >= ps::kPes2FixedSize && (data[at + ps::kPes2FlagsOffset] & 0xC0) == 0x80) {
      const unsigned flags = data[at + ps::kPes2PtsDtsFlagsOffset] >> 6;
      const size_t header_end = ps::kPes2FixedSize + data[at + ps::kPes2HeaderLengthOffset];
      const int stamps = flags == 3 ? 2 : flags == 2 ? 1 : 0;
      for (int i = 0; i < stamps; ++i) {
        const size_t offset = ps::kPes2TimesOffset + size_t(i) * ps::kTimeStampSize;
        if (offset + ps::kTimeStampSize > header_end || offset + ps::kTimeStampSize > total) break;
        uint8_t* stamp = data + at + offset;
        write_stamp(stamp, wrapped(read_stamp(stamp) + shift_));
      }
    }
    at += total;
  }
  since_last_ += size;
}

}  // namespace qbx::codecs
