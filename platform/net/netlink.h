#pragma once
// A small rtnetlink client: one dump request, every reply message handed to a callback.
#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <span>

#include "platform/base/result.h"

namespace qbx::net {

// Sends a dump request of the given type (RTM_GETLINK, RTM_GETADDR, RTM_GETNEIGH) for the
// address family and calls on_message for each reply message until NLMSG_DONE.
Result<void> netlink_dump(int type, unsigned char family,
                          const std::function<void(const nlmsghdr&)>& on_message);

// Sends one request (a whole netlink message; NLM_F_ACK is added) and calls on_message
// for each reply message until the kernel's acknowledgement. A refusal is the error.
Result<void> netlink_request(std::span<const std::uint8_t> request,
                             const std::function<void(const nlmsghdr&)>& on_message = {});

}  // namespace qbx::net
