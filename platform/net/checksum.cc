/*
 * Computes the RFC 1071 checksum by summing big-endian words into 32 bits, then folding the
 * carries back in until the sum fits 16 bits.
 */
#include "platform/net/checksum.h"

namespace qbx::net {

std::uint16_t inet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace qbx::net
