#pragma once
// ARP who-has on one interface through a packet socket.
#include <cstdint>
#include <optional>

#include "platform/base/result.h"
#include "platform/net/arp_packet.h"

namespace qbx::net {

// A who-has is sent this many times, this many milliseconds apart; an answer to any of
// them counts. One lost frame then does not make a used address look free.
constexpr int kArpTries = 2;
constexpr int kArpTryWaitMs = 500;

// Asks on interface ifindex who has target, from sender_ip (network order; 0 for a probe
// without a source address). The MAC of the first reply from target, nothing when no
// reply came in time, an error when the packet socket cannot be had (needs CAP_NET_RAW).
Result<std::optional<arp::Mac>> arp_who_has(int ifindex, std::uint32_t sender_ip,
                                            std::uint32_t target_ip);

}  // namespace qbx::net
