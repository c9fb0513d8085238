#pragma once
// Probes of one IPv4 address on the local network, and the ARP entry that makes a
// chosen address reachable before its box uses it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zelsms {

// ICMP echo: at most this many sends, each answered within this many milliseconds; a
// reply that does not count is followed by this pause before the next send.
constexpr int kIcmpSends = 3;
constexpr int kIcmpReplyWaitMs = 1000;
constexpr int kIcmpPauseMs = 1000;
constexpr std::size_t kIcmpBufferSize = 1024;

// 1 when the address answers ARP (or is this PC's own, or the neighbour table holds it
// recently confirmed), else 0.
int arp_ping(std::uint32_t addr);
// The MAC that answers an ARP request for an on-link address now; nothing when none does.
std::optional<std::array<std::uint8_t, 6>> arp_answer(std::uint32_t addr);
// 1 present, 0 absent (no echo reply of ours within the wait, three times), -1 when the
// probe could not be made.
int icmp_ping(std::uint32_t addr);
// Creates (or replaces) a dynamic ARP entry on the interface. 1 on success, 0 on failure.
int arp_add(int ifindex, std::uint32_t addr, const std::uint8_t* mac, int mac_length);

}  // namespace zelsms
