#pragma once
// Hand-built MPEG-1/2 headers and packets for tests: every field is given by the test, so
// a fixture can be exactly as valid (or as broken) as the case needs.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace qbx::testkit::mpeg {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& to, const Bytes& from);
Bytes cat(std::initializer_list<Bytes> parts);

// Sequence header without quantiser matrices: 12 bytes.
struct Sequence {
  std::uint16_t width = 720;
  std::uint16_t height = 576;
  std::uint8_t aspect = 2;
  std::uint8_t rate_code = 3;    // 25 frames per second
  std::uint32_t bit_rate = 0;    // 18 bits, units of 400 bit/s
  bool marker = true;            // the marker bit after the bit rate
  std::uint16_t vbv_buffer = 0;  // 10 bits
};
Bytes sequence_header(const Sequence& s);

// GOP header: time code 0, closed: 8 bytes.
Bytes gop_header();

// Picture header: temporal reference, coding type (1 I, 2 P, 3 B), vbv_delay: 8 bytes.
Bytes picture_header(unsigned temporal_reference, unsigned type, std::uint16_t vbv_delay = 0xFFFF);

// A 33-bit time stamp in the 5-byte form of PES headers, behind the 4-bit prefix.
void put_timestamp(std::uint8_t* p, std::int64_t t, std::uint8_t prefix = 0x20);

// Pack headers with a system clock reference (90 kHz) and mux rate (units of 50 bytes/s).
Bytes mpeg1_pack_header(std::int64_t scr = 0, std::uint32_t mux_rate = 0);       // 12 bytes
Bytes mpeg2_pack_header(std::int64_t scr = 0, std::uint32_t mux_rate = 25200);   // 14 bytes, no stuffing

// PES packets. PES_packet_length is what follows it, unless length_override (>= 0) sets it.
// MPEG-1: no time stamps (one 0x0F byte).
Bytes mpeg1_pes(std::uint8_t stream, const Bytes& payload, int length_override = -1);
// MPEG-2: the first flags byte as given (0x80: the '10' bits alone), a PTS when given.
Bytes mpeg2_pes(std::uint8_t stream, const Bytes& payload, std::optional<std::int64_t> pts = std::nullopt,
                std::uint8_t flags = 0x80, int length_override = -1);

}  // namespace qbx::testkit::mpeg
