#pragma once
// Byte order of the registration, ID and name-image datagrams: big-endian fields, plus
// the two the box reads little-endian or byte-reversed. Every access is bounds-checked by
// the caller's fixed-size record.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelsms::wire {

inline std::uint16_t get_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// An IPv4 address in network order (as the socket routines hold it), copied as it lies
// in memory: the dotted form's first number first.
inline std::uint32_t get_addr(const std::uint8_t* p) {
  std::uint32_t a;
  std::memcpy(&a, p, sizeof a);
  return a;
}
inline void put_addr(std::uint8_t* p, std::uint32_t addr) { std::memcpy(p, &addr, sizeof addr); }
// The same address with its four bytes reversed: 192.168.1.5 as 05 01 A8 C0.
inline void put_addr_reversed(std::uint8_t* p, std::uint32_t addr) {
  std::uint8_t b[4];
  std::memcpy(b, &addr, sizeof b);
  for (int i = 0; i < 4; ++i) p[i] = b[3 - i];
}

}  // namespace zelsms::wire
