#pragma once
// Choosing the IPv4 address a box is told to use.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "server/net/iftable.h"

namespace zelsms {

// Where a requested address came from: a box's datagram is checked before it is used;
// the address of the settings is the administrator's choice and is used as it stands.
enum class IpOrigin { kBox, kSettings };

// The neighbour entry made for a box carries the answer to it before it uses its address;
// a box registers from that address at once. An entry whose box has not registered there
// within the hold (ms) from its first answer is deleted again, however often it asks, so
// that MACs that never come back pin no address for long (the kernel never ages an unused
// entry out of a small table). One whose box
// registered is deleted once it has not been in use (reachable) for the lifetime. At most
// kMaxGivenEntries are remembered.
constexpr std::uint32_t kGivenHoldMs = 30 * 1000;
constexpr std::uint32_t kGivenLifetimeMs = 10 * 60 * 1000;
constexpr std::size_t kMaxGivenEntries = 1024;

// Deletes the entries made by check_ip whose hold or lifetime has ended. The time in ms
// until the next one may end; nothing when none is remembered.
std::optional<std::uint32_t> age_given_entries(std::uint32_t hold_ms = kGivenHoldMs,
                                               std::uint32_t lifetime_ms = kGivenLifetimeMs);

// A search for a free address gives up, finding none, after this long (ms). Hosts that
// answer ARP slowly could otherwise make one search of a /24 last minutes, and the
// probing thread serves every new box one after another; a plain subnet takes well
// under a second to the first free candidate.
constexpr std::uint32_t kMaxScanMs = 10 * 1000;

// Clears the adapter's six subnet records, then fills the one at addr_pos (0 to 5): its
// network and broadcast addresses and the first candidate, from network + 1 up to
// broadcast - 2, that answers neither ARP nor an ICMP echo (0 when every one answers, or
// when max_ms passed before one was found).
void Scan_ip(int adapter_pos, int addr_pos, IfTable& table = g_iftable, std::uint32_t max_ms = kMaxScanMs);

// The address to give the box whose request arrived on local_addr, with an ARP entry for
// it to mac in place; 0 when none can be given. A requested address of 0 or 0xFFFFFFFF
// asks for a free one; a box that already holds one (the neighbour table maps it to its
// MAC) gets that one again. One from a box is used only when it lies strictly inside the
// receiving interface's subnet, is none of this PC's addresses, is not mapped to another
// MAC (ARP table or registered boxes) and no other MAC answers ARP for it; otherwise a
// free one is found.
std::uint32_t check_ip(std::uint32_t requested, std::uint32_t local_addr, const std::uint8_t mac[6],
                       IpOrigin origin = IpOrigin::kBox, IfTable& table = g_iftable);

// The address that the neighbour table already maps to this MAC on the subnet of
// local_addr (one given to the box before), or 0. Asks nothing of the network, so a box
// asking again can be answered at once.
std::uint32_t held_address(std::uint32_t local_addr, const std::uint8_t mac[6], IfTable& table = g_iftable);

}  // namespace zelsms
