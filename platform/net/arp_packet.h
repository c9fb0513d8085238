#pragma once
// The Ethernet/IPv4 ARP packet of RFC 826, as it sits after the link header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qbx::net::arp {

constexpr std::size_t kSize = 28;
// Offsets of the fields; multi-byte fields are big-endian.
constexpr std::size_t kHardwareType = 0;   // 16 bits, 1 = Ethernet
constexpr std::size_t kProtocolType = 2;   // 16 bits, 0x0800 = IPv4
constexpr std::size_t kHardwareLength = 4;
constexpr std::size_t kProtocolLength = 5;
constexpr std::size_t kOperation = 6;      // 16 bits
constexpr std::size_t kSenderMac = 8;
constexpr std::size_t kSenderIp = 14;
constexpr std::size_t kTargetMac = 18;
constexpr std::size_t kTargetIp = 24;
static_assert(kTargetIp + 4 == kSize);

constexpr std::uint16_t kEthernet = 1;
constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kReply = 2;

using Mac = std::array<std::uint8_t, 6>;
using Packet = std::array<std::uint8_t, kSize>;

// A who-has for target from sender (addresses in network order).
inline Packet who_has(const Mac& sender_mac, std::uint32_t sender_ip, std::uint32_t target_ip) {
  Packet p{};
  auto be16 = [&](std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
  };
  be16(kHardwareType, kEthernet);
  be16(kProtocolType, kIpv4);
  p[kHardwareLength] = 6;
  p[kProtocolLength] = 4;
  be16(kOperation, kRequest);
  for (std::size_t i = 0; i < 6; ++i) p[kSenderMac + i] = sender_mac[i];
  const auto* s = reinterpret_cast<const std::uint8_t*>(&sender_ip);
  const auto* t = reinterpret_cast<const std::uint8_t*>(&target_ip);
  for (std::size_t i = 0; i < 4; ++i) {
    p[kSenderIp + i] = s[i];
    p[kTargetIp + i] = t[i];
  }
  return p;
}

struct Parsed {
  std::uint16_t operation = 0;
  Mac sender_mac{};
  std::uint32_t sender_ip = 0;  // network order
  std::uint32_t target_ip = 0;
};

// An Ethernet/IPv4 ARP packet, or nothing for anything else or a short packet.
inline std::optional<Parsed> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  auto be16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
  };
  if (be16(kHardwareType) != kEthernet || be16(kProtocolType) != kIpv4 ||
      bytes[kHardwareLength] != 6 || bytes[kProtocolLength] != 4) {
    return std::nullopt;
  }
  Parsed out;
  out.operation = be16(kOperation);
  for (std::size_t i = 0; i < 6; ++i) out.sender_mac[i] = bytes[kSenderMac + i];
  auto* s = reinterpret_cast<std::uint8_t*>(&out.sender_ip);
  auto* t = reinterpret_cast<std::uint8_t*>(&out.target_ip);
  for (std::size_t i = 0; i < 4; ++i) {
    s[i] = bytes[kSenderIp + i];
    t[i] = bytes[kTargetIp + i];
  }
  return out;
}

}  // namespace qbx::net::arp
