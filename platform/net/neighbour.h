#pragma once
// The IPv4 neighbour (ARP) table of the calling thread's network namespace, read
// through rtnetlink.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/result.h"

namespace qbx::net {

constexpr std::size_t kMaxHardwareAddress = 32;  // the kernel's MAX_ADDR_LEN
// More rows than this is taken as a broken answer rather than a table.
constexpr std::size_t kMaxNeighbours = 65536;

struct NeighbourEntry {
  int ifindex = 0;
  std::uint32_t ipv4 = 0;  // network byte order
  std::array<std::uint8_t, kMaxHardwareAddress> mac{};
  std::size_t mac_length = 0;  // 0 when the kernel gave no hardware address
  std::uint16_t state = 0;     // NUD_* bits
};

// True for a resolved entry: a usable state and a hardware address that is not all zero.
bool neighbour_resolved(const NeighbourEntry& entry);

// Reads the whole table (a dump request), in the kernel's order.
Result<std::vector<NeighbourEntry>> neighbour_table();

// Decodes one message of a neighbour dump, appending its row to out when it is an IPv4
// row with an address; other messages are left alone. A malformed message is refused.
Result<void> parse_neighbour_message(std::span<const std::uint8_t> message,
                                     std::vector<NeighbourEntry>& out);

// Creates the IPv4 entry, or replaces the one there, with the hardware address and state
// (NUD_*) given (RTM_NEWNEIGH).
Result<void> neighbour_set(int ifindex, std::uint32_t ipv4, std::span<const std::uint8_t> mac,
                           std::uint16_t state);

// Removes the IPv4 entry of the interface (RTM_DELNEIGH).
Result<void> neighbour_delete(int ifindex, std::uint32_t ipv4);

}  // namespace qbx::net
