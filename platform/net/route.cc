/*
 * Asks the kernel which IPv4 route it would use now for one address. It sends RTM_GETROUTE through
 * netlink_request and copies the type, outgoing interface, preferred source and gateway from the
 * RTM_NEWROUTE answer into a Route.
 */
#include "platform/net/route.h"

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net/netlink.h"

namespace qbx::net {

Result<Route> route_get(std::uint32_t dst) {
  struct {
    nlmsghdr hdr;
    rtmsg rt;
    rtattr dst_attr;
    std::uint32_t dst;
  } req{};
  // The assert proves the struct has no padding, so its bytes are exactly a header, an rtmsg and
  // one 4-byte RTA_DST attribute.
  static_assert(sizeof req == NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(4));
  req.hdr.nlmsg_len = sizeof req;
  req.hdr.nlmsg_type = RTM_GETROUTE;
  req.rt.rtm_family = AF_INET;
  // Prefix length 32 asks for the route to this single address.
  req.rt.rtm_dst_len = 32;
  req.dst_attr.rta_len = RTA_LENGTH(4);
  req.dst_attr.rta_type = RTA_DST;
  req.dst = dst;

  Route route;
  bool found = false;
  auto r = netlink_request(
      std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), [&](const nlmsghdr& h) {
        if (h.nlmsg_type != RTM_NEWROUTE || h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(&h));
        route.type = rt->rtm_type;
        found = true;
        // RTM_PAYLOAD counts the bytes after the rtmsg, and RTA_OK stops at the first attribute
        // that does not fit in them.
        int len = static_cast<int>(RTM_PAYLOAD(&h));
        for (auto* rta = RTM_RTA(rt); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
          // Only 4-byte attributes are read; the IPv4 addresses and the interface index all have
          // that size.
          if (RTA_PAYLOAD(rta) != 4) continue;
          std::uint32_t v;
          std::memcpy(&v, RTA_DATA(rta), 4);
          if (rta->rta_type == RTA_OIF) {
            route.oif = static_cast<int>(v);
          } else if (rta->rta_type == RTA_PREFSRC) {
            route.prefsrc = v;
          } else if (rta->rta_type == RTA_GATEWAY) {
            route.gateway = v;
          }
        }
      });
  if (!r) return r.error();
  // An acknowledgement that came without any RTM_NEWROUTE gives ENETUNREACH.
  if (!found) return Error{ENETUNREACH, "route: no answer"};
  return route;
}

}  // namespace qbx::net
