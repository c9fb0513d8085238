#pragma once
// Byte order of the registration, ID and name-image datagrams: big-endian fields, plus
// the two the box reads little-endian or byte-reversed. Every access is bounds-checked by
// the caller's fixed-size record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/byte_order.h"

namespace zelsms::wire {

using qbx::base::get_be16;
using qbx::base::get_be32;
using qbx::base::put_be16;
using qbx::base::put_be32;
using qbx::base::put_le32;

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
