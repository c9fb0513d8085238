// Turning an assembled I-frame into what the box is sent, and the header of the first
// read after another message.
#include <algorithm>
#include <cstring>

#include "platform/base/debug_log.h"
#include "server/mpeg/mpeg_format.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/start_code.h"

namespace zelsms {

using namespace mpegfmt;
using qbx::base::trace;

namespace {

constexpr size_t kNotFound = SIZE_MAX;

// First start code at or after from that satisfies match; needs `need` bytes from it.
template <class Match>
size_t find_code(const uint8_t* p, size_t length, size_t from, size_t need, Match match) {
  while (length >= need && from + need <= length) {
    size_t j = startcode::find(p, from, length - need);
    if (j == kNotFound) return kNotFound;
    if (match(be32(p + j))) return j;
    from = j + 1;
  }
  return kNotFound;
}

size_t find_video_pes(const uint8_t* p, size_t length, size_t from) {
  return find_code(p, length, from, kStartCodeSize, is_video_pes);
}

size_t find_picture(const uint8_t* p, size_t length, size_t from) {
  // The picture coding type lies in b5.
  return find_code(p, length, from, kPictureTypeOffset + 1, [](uint32_t c) { return c == kPictureStart; });
}

// Size of an MPEG-1 PES header from its start code up to the payload, or 0.
size_t mpeg1_header_size(const uint8_t* a, size_t total, size_t p) {
  size_t h = p + kPesFixedSize;
  while (h < total && a[h] == kPesStuffing) ++h;
  if (h >= total) return 0;
  if ((a[h] & kStdBufferMask) == kStdBufferMark) h += kStdBufferSize;
  if (h >= total) return 0;
  if ((a[h] & kPtsMask) == kPtsOnlyMark) {
    h += kPtsOnlySize;
  } else if ((a[h] & kPtsMask) == kPtsDtsMark) {
    h += kPtsDtsSize;
  } else if (a[h] == kNoTimestamps) {
    h += kNoTimestampsSize;
  } else {
    return 0;
  }
  return h <= total ? h - p : 0;
}

// Where the picture after the I-picture starts in MPEG-2 packets from p on: the offset of
// its start code's first byte, or kNotFound. The payloads are read as one stream, so a
// start code split between two packets counts too.
size_t next_picture_mpeg2(const uint8_t* a, size_t total, size_t p) {
  enum { kHeader, kIPicture, kNextPicture } looking = kHeader;
  size_t zeros = 0, zero_before = kNotFound, zero_last = kNotFound, prefix = kNotFound;
  bool code_next = false;
  for (size_t q = p; q + kMpeg2HeaderFixedSize <= total;) {
    if (!is_video_pes(be32(a + q)) || !is_mpeg2_pes(a + q)) break;
    const size_t end = std::min(total, q + kPesFixedSize + be16(a + q + kPesLengthOffset));
    for (size_t k = q + mpeg2_header_size(a + q); k < end; ++k) {
      const uint8_t b = a[k];
      if (code_next) {
        code_next = false;
        if (looking == kHeader && (b == (kSequenceHeader & 0xFF) || b == (kGopHeader & 0xFF))) {
          looking = kIPicture;
        } else if (b == (kPictureStart & 0xFF) && looking == kIPicture) {
          looking = kNextPicture;
        } else if (b == (kPictureStart & 0xFF) && looking == kNextPicture) {
          return prefix;
        }
      }
      if (b == 1 && zeros >= 2) {
        code_next = true;
        prefix = zero_before;
      }
      if (b == 0) {
        zero_before = zero_last;
        zero_last = k;
        ++zeros;
      } else {
        zeros = 0;
      }
    }
    q = end;
  }
  return kNotFound;
}

// The packets from p on as they are, up to the picture after the I-picture. The last
// packet sent, cut there or cut short in the assembly (the front of the packet that
// carries the next picture's start), gets the length of what is sent of it, or is left
// out when nothing of the I-frame is in it or the cut leaves only part of its header.
// The output's size.
size_t copy_mpeg2_packets(const uint8_t* a, size_t total, size_t p, uint8_t* out) {
  size_t cut = next_picture_mpeg2(a, total, p);
  if (cut == kNotFound) cut = total;
  size_t packet = p, packet_end = p;
  for (size_t q = p; q + kPesFixedSize <= cut;) {
    packet = q;
    q += kPesFixedSize + be16(a + q + kPesLengthOffset);
    packet_end = q;
  }
  // Cut at a packet's end, or within the fixed header of the packet after it (an assembly
  // ending there): the whole packets up to that end, and no partial header.
  if (packet_end <= cut) {
    std::memcpy(out, a + p, packet_end - p);
    return packet_end - p;
  }
  if (packet + kMpeg2HeaderFixedSize > cut || cut <= packet + mpeg2_header_size(a + packet)) {
    std::memcpy(out, a + p, packet - p);
    return packet - p;
  }
  std::memcpy(out, a + p, cut - p);
  put_be16(out + (packet - p) + kPesLengthOffset, static_cast<uint16_t>(cut - packet - kPesFixedSize));
  return cut - p;
}

}  // namespace

uint32_t extracts(MpegStreamState& st, uint32_t total) {
  const MpegScanState& s = st.scan;
  const uint8_t* a = st.assembly;
  if (total > kMpegFrameBufferSize) return 0;

  // Phase 1: PES packets to elementary stream.
  size_t p = find_video_pes(a, total, 0);
  if (p == kNotFound) {
    trace("extracts: this is veri sick");
    return 0;
  }
  if (p + kPesFlagsOffset < total && is_mpeg2_pes(a + p)) {
    // The box takes MPEG-2 packets as they are.
    return static_cast<uint32_t>(copy_mpeg2_packets(a, total, p, st.output));
  }
  size_t es_len = 0;
  for (;;) {
    if (p + kPesFixedSize > total) {
      trace("extractes: bad pkthdr");
      return 0;
    }
    const size_t pkt_size = be16(a + p + kPesLengthOffset) + kPesFixedSize;
    const size_t hdr = mpeg1_header_size(a, total, p);
    if (hdr == 0) {
      trace("extractes: bad pkthdr");
      return 0;
    }
    const size_t payload_at = p + hdr;
    const size_t next = find_video_pes(a, total, payload_at);
    const size_t payload = (next == kNotFound ? total : next) - payload_at;
    if (next != kNotFound && hdr + payload != pkt_size) {
      trace("extracts: es data size[%d], pktsz[%d], pkthdrsz[%d]", static_cast<int>(payload),
            static_cast<int>(pkt_size), static_cast<int>(hdr));
      return 0;
    }
    if (payload > kMpegFrameBufferSize - es_len) return 0;
    std::memcpy(st.es + es_len, a + payload_at, payload);
    es_len += payload;
    if (next == kNotFound) break;
    p = next;
  }

  // Phase 2: from the I-frame's sequence (or GOP) header to the next picture.
  const uint8_t* es = st.es;
  const uint32_t header = s.gop_flag == 0 ? kSequenceHeader : kGopHeader;
  size_t from = 0;
  size_t start = kNotFound, end = kNotFound;
  for (;;) {
    start = find_code(es, es_len, from, kStartCodeSize, [header](uint32_t c) { return c == header; });
    if (start == kNotFound) return 0;
    size_t pic = find_picture(es, es_len, start + kStartCodeSize);
    if (pic == kNotFound) return 0;
    if (picture_type(es + pic) != kPictureTypeI) {
      from = pic + kStartCodeSize;
      continue;
    }
    end = find_code(es, es_len, pic + kStartCodeSize, kStartCodeSize,
                    [](uint32_t c) { return c == kPictureStart; });
    if (end == kNotFound) return 0;
    break;
  }

  // Phase 3: output; an I-frame announced by a GOP header gets the stored sequence
  // header in front.
  const size_t frame = end - start;
  size_t out = 0;
  if (s.gop_flag == 1) {
    if (s.seqhdr_len == 0 || frame + s.seqhdr_len > kMpegFrameBufferSize) {
      trace("Fatal: size[%d] + seqhdrlen[%d] > [%d]", static_cast<int>(frame), static_cast<int>(s.seqhdr_len),
            static_cast<int>(kMpegFrameBufferSize));
      return 0;
    }
    std::memcpy(st.output, s.seqhdr, s.seqhdr_len);
    out = s.seqhdr_len;
  }
  std::memcpy(st.output + out, es + start, frame);
  return static_cast<uint32_t>(out + frame);
}

uint32_t fakepepkthdr(const MpegStreamState& st, std::span<uint8_t> out) {
  const MpegScanState& s = st.scan;
  std::span<const uint8_t> pes;
  if (s.stream_type == 0) {
    pes = kFirstReadPesMpeg1;
  } else if (s.stream_type == 1) {
    pes = kFirstReadPesMpeg2;
  } else {
    trace("fakepepkthdr: undetermined stream type");
  }
  const size_t len = pes.size() + s.seqhdr_len;
  if (s.seqhdr_len > kMpegSeqHdrMax || out.size() < len) return 0;
  if (!pes.empty()) std::memcpy(out.data(), pes.data(), pes.size());
  if (s.seqhdr_len) std::memcpy(out.data() + pes.size(), s.seqhdr, s.seqhdr_len);
  if (!pes.empty()) put_be16(out.data() + kPesLengthOffset, static_cast<uint16_t>(len - kPesFixedSize));
  return static_cast<uint32_t>(len);
}

}  // namespace zelsms
