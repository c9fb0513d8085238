#include "outside/production/codecs/ps_timeline.h"

#include <algorithm>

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
  int64_t scr = read_scr(field) + shift_ + held_;
  // The last pack leaves the demultiplexer's input at its own rate before this one comes.
  const int64_t sent =
      have_scr_ && last_rate_ ? int64_t(since_last_ * 90000 / (uint64_t(last_rate_) * 50)) : 0;
  const int64_t due = have_scr_ ? last_scr_ + sent : 0;
  if (scr < due) scr = due;
  write_scr(field, wrapped(scr));
  have_scr_ = true;
  last_scr_ = scr;
  last_rate_ = uint32_t(rate[0]) << 14 | uint32_t(rate[1]) << 6 | uint32_t(rate[2]) >> 2;
  since_last_ = 0;
}

void PsTimeline::move_stamps(uint8_t* pes, size_t size) {
  if (size < ps::kPes2FixedSize || (pes[ps::kPes2FlagsOffset] & 0xC0) != 0x80) return;
  const unsigned flags = pes[ps::kPes2PtsDtsFlagsOffset] >> 6;
  const size_t header_end = ps::kPes2FixedSize + pes[ps::kPes2HeaderLengthOffset];
  int stamps = flags == 3 ? 2 : flags == 2 ? 1 : 0;
  while (stamps > 0 && ps::kPes2TimesOffset + size_t(stamps) * ps::kTimeStampSize > std::min(header_end, size))
    --stamps;
  if (stamps == 0) return;
  // A PES is due at its DTS, else at its PTS. One that a held pack would bring after that
  // moves later, and the rest of the stream with it: the pictures keep their spacing.
  uint8_t* const times = pes + ps::kPes2TimesOffset;
  const int64_t due = read_stamp(times + size_t(stamps - 1) * ps::kTimeStampSize) + shift_ + held_;
  if (have_scr_ && due < last_scr_) held_ += last_scr_ - due;
  for (int i = 0; i < stamps; ++i) {
    uint8_t* stamp = times + size_t(i) * ps::kTimeStampSize;
    write_stamp(stamp, wrapped(read_stamp(stamp) + shift_ + held_));
  }
}

// Each bound becomes the largest of this header's and those before it; the header keeps
// its length, its entries and every other bit. A header whose markers are wrong is left.
void PsTimeline::cover_whole_stream(uint8_t* header, size_t size) {
  if (size < ps::kSysFixedSize) return;
  uint8_t* rate = header + ps::kSysRateBoundOffset;
  uint8_t& audio = header[ps::kSysAudioBoundOffset];
  uint8_t& video = header[ps::kSysVideoBoundOffset];
  if (!(rate[0] & 0x80) || !(rate[2] & 1) || !(video & 0x20)) return;
  rate_bound_ = std::max(rate_bound_, uint32_t(rate[0] & 0x7F) << 15 | uint32_t(rate[1]) << 7 | uint32_t(rate[2]) >> 1);
  audio_bound_ = std::max(audio_bound_, uint8_t(audio >> 2));
  video_bound_ = std::max(video_bound_, uint8_t(video & 0x1F));
  rate[0] = uint8_t(0x80 | rate_bound_ >> 15);
  rate[1] = uint8_t(rate_bound_ >> 7);
  rate[2] = uint8_t(rate_bound_ << 1 | 1);
  audio = uint8_t(audio_bound_ << 2 | (audio & 3));
  video = uint8_t((video & 0xE0) | video_bound_);

  auto bytes = [](uint16_t bound) { return uint32_t(bound & 0x1FFF) * (bound & 0x2000 ? 1024 : 128); };
  size_t at = ps::kSysFixedSize;
  while (at + ps::kSysBoundEntrySize <= size && (header[at] & 0x80)) {
    const uint8_t id = header[at];
    if (id == ps::kExtendedStreamId) {
      at += ps::kSysExtendedEntrySize;
      continue;
    }
    if (id < ps::kFirstBoundId) return;
    uint8_t* entry = header + at + 1;
    const uint16_t bound = uint16_t((entry[0] & 0x3F) << 8 | entry[1]);
    uint16_t& whole = stream_bounds_[id - ps::kFirstBoundId];
    if (bytes(bound) > bytes(whole)) whole = bound;
    entry[0] = uint8_t((entry[0] & 0xC0) | whole >> 8);
    entry[1] = uint8_t(whole);
    at += ps::kSysBoundEntrySize;
  }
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
    if (id == ps::kSystemHeader)
      cover_whole_stream(data + at, total);
    else if (id != ps::kPaddingStream && id != ps::kPrivateStream2)
      move_stamps(data + at, total);
    at += total;
  }
  since_last_ += size;
}

}  // namespace qbx::codecs
