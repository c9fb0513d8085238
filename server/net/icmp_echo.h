#pragma once
// The ICMP echo request of the free-address probe: 44 bytes. Type, code and checksum
// follow RFC 792; identifier, sequence number and send time are little-endian, the
// PC's own byte order, and are only ever compared by this program.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/net/checksum.h"

namespace zelsms::icmp_echo {

constexpr std::size_t kSize = 44;
constexpr std::size_t kType = 0;        // u8
constexpr std::size_t kCode = 1;        // u8
constexpr std::size_t kChecksum = 2;    // 16 bits, big-endian
constexpr std::size_t kIdentifier = 4;  // 16 bits, little-endian
constexpr std::size_t kSequence = 6;    // 16 bits, little-endian
constexpr std::size_t kTime = 8;        // 32 bits, little-endian: tick count at sending
constexpr std::size_t kFill = 12;       // to the end
constexpr std::size_t kHeaderSize = 8;  // the part every ICMP message has
static_assert(kFill + 32 == kSize);

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kFillByte = 0x45;

using Packet = std::array<std::uint8_t, kSize>;

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline Packet request(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t time) {
  Packet p{};
  p[kType] = kEchoRequest;
  p[kCode] = 0;
  p[kIdentifier] = static_cast<std::uint8_t>(identifier);
  p[kIdentifier + 1] = static_cast<std::uint8_t>(identifier >> 8);
  p[kSequence] = static_cast<std::uint8_t>(sequence);
  p[kSequence + 1] = static_cast<std::uint8_t>(sequence >> 8);
  for (std::size_t i = 0; i < 4; ++i) p[kTime + i] = static_cast<std::uint8_t>(time >> (8 * i));
  for (std::size_t i = kFill; i < kSize; ++i) p[i] = kFillByte;
  std::uint16_t sum = qbx::net::inet_checksum(p);
  p[kChecksum] = static_cast<std::uint8_t>(sum >> 8);
  p[kChecksum + 1] = static_cast<std::uint8_t>(sum);
  return p;
}

// The ICMP header of a received IPv4 packet (IP header first), or nothing when the
// packet is shorter than its IP header plus 8 bytes.
struct Reply {
  std::uint8_t type = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};
inline std::optional<Reply> parse_reply(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  std::size_t ip_header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  if (ip_header < 20 || packet.size() < ip_header + kHeaderSize) return std::nullopt;
  auto icmp = packet.subspan(ip_header);
  return Reply{icmp[kType], le16(icmp, kIdentifier), le16(icmp, kSequence)};
}

}  // namespace zelsms::icmp_echo
