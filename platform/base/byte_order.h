/*
 * Reads and writes 16-, 32- and 64-bit integers as big- or little-endian byte sequences at a raw
 * pointer, byte by byte, so the result does not depend on the host's byte order or on alignment.
 * None of them checks p's length: callers must supply 2, 4 or 8 valid bytes.
 */
#pragma once
// Fixed-order integer fields of wire and file formats. The caller has bounded p already.
#include <cstdint>

namespace qbx::base {

inline std::uint16_t get_be16(const std::uint8_t* p) {
  // The bytes are promoted to int before shifting, so p[0] << 8 cannot lose its high bits; for
  // bytes 0x12 0x34 the result is 0x1234.
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04, most significant byte
  // first.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::int64_t get_le64(const std::uint8_t* p) {
  // The upper four bytes are widened to 64 bits before the shift by 32; the final cast to signed
  // keeps the bit pattern, so bytes FF×8 read back as -1.
  return static_cast<std::int64_t>(get_le32(p) | static_cast<std::uint64_t>(get_le32(p + 4)) << 32);
}
inline void put_le64(std::uint8_t* p, std::int64_t v) {
  // Shifting the unsigned copy keeps the right shift well defined for negative values;
  // put_le64(-1) writes eight 0xFF bytes.
  auto u = static_cast<std::uint64_t>(v);
  put_le32(p, static_cast<std::uint32_t>(u));
  put_le32(p + 4, static_cast<std::uint32_t>(u >> 32));
}

}  // namespace qbx::base
