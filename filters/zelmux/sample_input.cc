/*
 * Turns one input sample's bytes into queue pushes. A PES sample gives only the payload of its
 * first acceptable packet, with that packet's PTS when it has one; the sample time is ignored. An
 * elementary sample with a time is split at its first sequence-header, GOP or picture start code,
 * so the time goes with the bytes from that code on. Samples without a time go in whole and
 * untimed.
 */
#include "filters/zelmux/sample_input.h"

#include <algorithm>

#include "filters/zelmux/es_format.h"
#include "filters/zelmux/ps_format.h"

namespace zelmux {

using namespace psfmt;

std::optional<PesPayload> first_pes_payload(const uint8_t* p, size_t n) {
  // Tries every byte offset as a header start; it stops once fewer than kPesHeaderSize bytes
  // remain, so the fixed header is never read past n.
  for (size_t i = 0; i + kPesHeaderSize <= n; ++i) {
    const uint8_t* h = p + i;
    // A candidate needs the start-code prefix, a stream id at or above kAudioStream0, the marker
    // bits and an accepted header-data length; any miss moves the scan one byte on.
    if (!has_prefix(h) || h[3] < kAudioStream0 || (h[kPesMarkerOffset] & kPesMarkerMask) != kPesMarkerBits ||
        !input_header_length_ok(h[kPesHeaderLengthOffset]))
      continue;
    const size_t header_data = h[kPesHeaderLengthOffset];
    const size_t avail = n - i;
    // Once a candidate matches, every later problem ends the search with nothing instead of
    // scanning on.
    if (kPesHeaderSize + header_data > avail) return std::nullopt;  // header cut off
    if (has_no_optional_header(h[3])) return std::nullopt;
    const size_t length = get_be16(h + kPesLengthOffset);
    // By default the payload runs from after the optional header to the end of the sample, which
    // is what a PES length of 0 means.
    size_t payload = avail - kPesHeaderSize - header_data;
    if (length != 0) {
      // A nonzero length counts the bytes after the fixed part, so it must at least cover the rest
      // of the header plus the header data; the payload is then the smaller of what the length
      // promises and what the sample holds.
      if (length < kPesHeaderSize - kPesFixedSize + header_data) return std::nullopt;
      payload = std::min(payload, length - (kPesHeaderSize - kPesFixedSize) - header_data);
    }
    PesPayload out{h + kPesHeaderSize + header_data, payload, std::nullopt};
    // The PTS is read only when its flag is set and the header data is long enough to hold it.
    if ((h[kPesFlagsOffset] & kPtsFlag) && header_data >= kPtsSize) out.pts = get_pts(h + kPtsOffset);
    return out;
  }
  return std::nullopt;
}

namespace {

// First 00 00 01 B3, B8 or 00 in the sample; n when none.
size_t first_cut(const uint8_t* p, size_t n) {
  // Needs four bytes for prefix plus code, so samples shorter than 4 bytes always give n.
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (has_prefix(p + i) && (p[i + 3] == esfmt::kSequenceHeaderCode || p[i + 3] == esfmt::kGopCode ||
                              p[i + 3] == esfmt::kPictureCode))
      return i;
  }
  return n;
}

}  // namespace

void push_video_sample(VideoStreamQueue& q, const uint8_t* p, size_t n, int64_t time, bool pes) {
  if (pes) {
    std::optional<PesPayload> pl = first_pes_payload(p, n);
    if (!pl) return;
    if (pl->pts)
      q.push(pl->data, pl->size, *pl->pts);
    else
      q.push(pl->data, pl->size);
    return;
  }
  // Zero or negative means the sample had no time: no split is made.
  if (time <= 0) {
    q.push(p, n);
    return;
  }
  // Example: a 100-byte sample with a picture start code at offset 30 pushes bytes 0-29 untimed,
  // as the tail of the previous picture, then bytes 30-99 with the time.
  const size_t cut = first_cut(p, n);
  if (cut == n) {
    q.push(p, n, time);
    return;
  }
  // With the start code at offset 0 there is no untimed part, only the single timed push.
  if (cut > 0) q.push(p, cut);
  q.push(p + cut, n - cut, time);
}

void push_audio_sample(AudioStreamQueue& q, const uint8_t* p, size_t n, int64_t time, bool pes) {
  if (pes) {
    std::optional<PesPayload> pl = first_pes_payload(p, n);
    if (!pl) return;
    if (pl->pts)
      q.push(pl->data, pl->size, *pl->pts);
    else
      q.push(pl->data, pl->size);
    return;
  }
  // Audio is never split: the time, when present, goes with the whole sample.
  if (time > 0)
    q.push(p, n, time);
  else
    q.push(p, n);
}

}  // namespace zelmux
