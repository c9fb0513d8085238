#pragma once
// The kernel's route to one IPv4 address: which interface a packet to it leaves by and
// from which local address.
#include <cstdint>

#include "platform/base/result.h"

namespace qbx::net {

struct Route {
  int type = 0;               // RTN_UNICAST, RTN_LOCAL (one of this machine's addresses), ...
  int oif = 0;                // outgoing interface index
  std::uint32_t prefsrc = 0;  // preferred source address, network order; 0 when none
  std::uint32_t gateway = 0;  // next hop, network order; 0 when the address is on the link
};

// Asks the kernel for the route it would use now (RTM_GETROUTE).
Result<Route> route_get(std::uint32_t dst);

}  // namespace qbx::net
