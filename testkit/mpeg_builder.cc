/*
 * Assembles MPEG-1 and MPEG-2 stream pieces byte by byte from field values the caller gives,
 * unchecked. Each builder returns a fresh Bytes that cat and append join in the test's order, and
 * the PES builders fill in their length field last, through set_length.
 */
#include "testkit/mpeg_builder.h"

namespace qbx::testkit::mpeg {
namespace {

std::uint8_t byte(std::uint64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

void set_length(Bytes& packet, int length_override) {
  // Without an override the length counts what follows the 6-byte start code, stream id and length
  // field; only its low 16 bits are written.
  const std::size_t len = length_override >= 0 ? static_cast<std::size_t>(length_override) : packet.size() - 6;
  packet[4] = byte(len >> 8);
  packet[5] = byte(len);
}

}  // namespace

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

// Width and height are 12 bits each, spread across three bytes: the defaults 720 (0x2D0) and 576
// (0x240) give 2D 02 40.
Bytes sequence_header(const Sequence& s) {
  return {0x00, 0x00, 0x01, 0xB3,
          byte(s.width >> 4),
          byte((s.width & 0x0F) << 4 | (s.height >> 8 & 0x0F)),
          byte(s.height),
          byte((s.aspect & 0x0F) << 4 | (s.rate_code & 0x0F)),
          byte(s.bit_rate >> 10),
          byte(s.bit_rate >> 2),
          byte((s.bit_rate & 3) << 6 | (s.marker ? 0x20 : 0) | (s.vbv_buffer >> 5 & 0x1F)),
          byte((s.vbv_buffer & 0x1F) << 3)};
}

Bytes gop_header() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40}; }

// Temporal reference takes 10 bits, coding type 3 bits and vbv_delay 16 bits, packed end to end
// after the start code.
Bytes picture_header(unsigned temporal_reference, unsigned type, std::uint16_t vbv_delay) {
  return {0x00, 0x00, 0x01, 0x00,
          byte(temporal_reference >> 2),
          byte((temporal_reference & 3) << 6 | (type & 7) << 3 | (vbv_delay >> 13 & 7)),
          byte(vbv_delay >> 5),
          byte((vbv_delay & 0x1F) << 3)};
}

void put_timestamp(std::uint8_t* p, std::int64_t t, std::uint8_t prefix) {
  // Keeps the low 33 bits, so a negative time wraps; the groups of bits 32-30, 29-15 and 14-0 each
  // end in a marker bit of 1.
  const auto s = static_cast<std::uint64_t>(t) & ((std::uint64_t{1} << 33) - 1);
  p[0] = byte(prefix | (s >> 29 & 0x0E) | 1);
  p[1] = byte(s >> 22);
  p[2] = byte((s >> 14 & 0xFE) | 1);
  p[3] = byte(s >> 7);
  p[4] = byte((s << 1 & 0xFE) | 1);
}

Bytes mpeg1_pack_header(std::int64_t scr, std::uint32_t mux_rate) {
  Bytes p = {0x00, 0x00, 0x01, 0xBA, 0, 0, 0, 0, 0};
  put_timestamp(p.data() + 4, scr, 0x20);
  p.push_back(byte(0x80 | (mux_rate >> 15 & 0x7F)));
  p.push_back(byte(mux_rate >> 7));
  p.push_back(byte((mux_rate << 1 & 0xFE) | 1));
  return p;
}

Bytes mpeg2_pack_header(std::int64_t scr, std::uint32_t mux_rate) {
  const auto c = static_cast<std::uint64_t>(scr);
  return {0x00, 0x00, 0x01, 0xBA,
          byte(0x44 | (c >> 30 & 7) << 3 | (c >> 28 & 3)),
          byte(c >> 20),
          byte((c >> 15 & 0x1F) << 3 | 4 | (c >> 13 & 3)),
          byte(c >> 5),
          byte((c & 0x1F) << 3 | 4),  // extension 0
          0x01,
          byte(mux_rate >> 14),
          byte(mux_rate >> 6),
          byte((mux_rate & 0x3F) << 2 | 3),
          0xF8};  // no stuffing
}

Bytes mpeg1_pes(std::uint8_t stream, const Bytes& payload, int length_override) {
  Bytes b = {0x00, 0x00, 0x01, stream, 0, 0, 0x0F};
  append(b, payload);
  set_length(b, length_override);
  return b;
}

Bytes mpeg2_pes(std::uint8_t stream, const Bytes& payload, std::optional<std::int64_t> pts, std::uint8_t flags,
                int length_override) {
  // With a PTS, the second flags byte marks PTS only and the header data length is 5, the
  // timestamp bytes written at offset 9.
  Bytes b = {0x00, 0x00, 0x01, stream, 0, 0, flags, byte(pts ? 0x80 : 0), byte(pts ? 5 : 0)};
  if (pts) {
    b.resize(b.size() + 5);
    put_timestamp(b.data() + 9, *pts);
  }
  append(b, payload);
  set_length(b, length_override);
  return b;
}

}  // namespace qbx::testkit::mpeg
