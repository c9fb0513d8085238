#pragma once
// The Internet checksum (RFC 1071): the ones' complement of the ones' complement sum of
// the bytes taken as big-endian 16-bit words, an odd last byte padded with zero.
#include <cstdint>
#include <span>

namespace qbx::net {

// The checksum as a 16-bit number, to be stored big-endian.
std::uint16_t inet_checksum(std::span<const std::uint8_t> bytes);

}  // namespace qbx::net
