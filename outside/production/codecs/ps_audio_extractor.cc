/*
 * Pulls one MPEG audio elementary stream out of a program stream that comes in pieces of any size.
 * feed buffers each piece, steps over whole packs, end codes and PES packets, and appends the
 * payload of the first audio stream it meets. A packet that is not yet whole waits in the buffer
 * for the next piece; reset drops the buffer and the chosen stream.
 */
#include "outside/production/codecs/ps_audio_extractor.h"

#include "outside/production/codecs/mpeg_ps_format.h"

namespace qbx::codecs {
namespace {

// The payload offset of an MPEG-1 PES packet: stuffing, buffer size, time stamps.
size_t mpeg1_payload_offset(const uint8_t* p, size_t total) {
  // Up to 16 stuffing bytes, then an optional 2-byte buffer size marked '01', then a 5-byte PTS
  // ('0010'), a 10-byte PTS and DTS ('0011') or a single 0x0F. An offset at or past the end gives
  // no payload.
  size_t at = ps::kPesHeaderSize;
  for (int i = 0; i < 16 && at < total && p[at] == 0xFF; ++i) ++at;
  if (at < total && (p[at] & 0xC0) == 0x40) at += 2;
  if (at >= total) return total;
  if ((p[at] & 0xF0) == 0x20) at += 5;
  else if ((p[at] & 0xF0) == 0x30) at += 10;
  else if (p[at] == 0x0F) at += 1;
  return at;
}

}  // namespace

void PsAudioExtractor::reset() {
  buffer_.clear();
  stream_id_ = -1;
}

void PsAudioExtractor::feed(const uint8_t* data, size_t size, std::string* out) {
  buffer_.append(reinterpret_cast<const char*>(data), size);
  const auto* b = reinterpret_cast<const uint8_t*>(buffer_.data());
  const size_t n = buffer_.size();
  size_t at = 0;
  while (at + ps::kStartCodeSize <= n) {
    if (b[at] != 0 || b[at + 1] != 0 || b[at + 2] != 1) {
      ++at;  // resynchronise on the next start code
      continue;
    }
    const uint8_t id = b[at + 3];
    size_t total = 0;
    if (id == ps::kPackStart) {
      // Fourteen bytes are awaited even for a 12-byte MPEG-1 pack, so that bytes 4 and 13 can be
      // read.
      if (at + ps::kPackMpeg2Size > n) break;
      if ((b[at + 4] & 0xC0) == 0x40)
        total = ps::kPackMpeg2Size + (b[at + ps::kPackStuffingOffset] & 0x07);
      else
        total = ps::kPackMpeg1Size;
    } else if (id == ps::kEndCode) {
      total = ps::kStartCodeSize;
    } else if (id >= ps::kFirstPesId) {
      if (at + ps::kPesHeaderSize > n) break;
      // For example, length bytes 0x07 0xEC give 2028 + 6 = 2034 bytes; with an MPEG-2 header data
      // length of 5, the payload starts at 14 and is 2020 bytes.
      total = ps::kPesHeaderSize + (size_t(b[at + ps::kPesLengthOffset]) << 8 | b[at + ps::kPesLengthOffset + 1]);
    } else {
      ++at;
      continue;
    }
    if (at + total > n) break;  // the rest comes with the next piece
    // stream_id_ stays -1 until the first audio packet fixes it; after that, other audio ids are
    // skipped.
    if (id >= ps::kFirstAudioId && id <= ps::kLastAudioId && (stream_id_ < 0 || stream_id_ == id)) {
      stream_id_ = id;
      const uint8_t* p = b + at;
      size_t payload;
      if (total >= ps::kPes2FixedSize && (p[ps::kPes2FlagsOffset] & 0xC0) == 0x80)
        payload = ps::kPes2FixedSize + p[ps::kPes2HeaderLengthOffset];
      else
        payload = mpeg1_payload_offset(p, total);
      if (payload < total) out->append(reinterpret_cast<const char*>(p + payload), total - payload);
    }
    at += total;
  }
  buffer_.erase(0, at);
  // Never more than one packet waits; anything longer is not a program stream.
  if (buffer_.size() > ps::kMaxPesSize + ps::kPackMpeg2Size) buffer_.erase(0, buffer_.size() - ps::kStartCodeSize);
}

}  // namespace qbx::codecs
