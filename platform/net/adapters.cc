/*
 * Lists network interfaces and IPv4 addresses by sending rtnetlink dump requests and decoding each
 * reply in a callback that appends to a local vector. Each callback checks the message type, and
 * that the fixed header fits, before reading it. It then walks the attributes with the RTA macros,
 * whose length bookkeeping stops at the end of the message. A failed dump returns its error and
 * drops whatever was gathered.
 */
#include "platform/net/adapters.h"

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/net/netlink.h"

namespace qbx::net {

Result<std::vector<Adapter>> adapter_list() {
  std::vector<Adapter> out;
  auto r = netlink_dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
    if (info->ifi_type == ARPHRD_LOOPBACK) return;
    Adapter a;
    a.index = info->ifi_index;
    a.type = info->ifi_type == ARPHRD_ETHER ? kAdapterTypeEthernet : kAdapterTypeOther;
    int len = static_cast<int>(IFLA_PAYLOAD(&h));
    for (auto* rta = IFLA_RTA(info); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
      auto payload = RTA_PAYLOAD(rta);
      if (rta->rta_type == IFLA_IFNAME) {
        // strnlen bounds the name by the attribute's payload, so a name without a terminator is
        // not read past it.
        a.name.assign(static_cast<const char*>(RTA_DATA(rta)), strnlen(static_cast<const char*>(RTA_DATA(rta)), payload));
      } else if (rta->rta_type == IFLA_ADDRESS && payload <= sizeof a.hw) {
        // Reached only when the address fits the 8-byte hw; a longer one leaves hw_len at 0.
        std::memcpy(a.hw, RTA_DATA(rta), payload);
        a.hw_len = payload;
      }
    }
    out.push_back(std::move(a));
  });
  if (!r) return r.error();
  // Sorting by index keeps the result independent of the order the kernel dumps in.
  std::sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
  return out;
}

Result<std::vector<AddressRow>> address_table() {
  std::vector<AddressRow> out;
  auto r = netlink_dump(RTM_GETADDR, AF_INET, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWADDR || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    if (info->ifa_family != AF_INET || info->ifa_prefixlen > 32) return;
    AddressRow row;
    row.index = static_cast<int>(info->ifa_index);
    // A prefix of 0 is handled apart because a shift by 32 bits is undefined; /24 gives 0xffffff00
    // before htonl.
    row.mask = info->ifa_prefixlen == 0 ? 0 : htonl(~0u << (32 - info->ifa_prefixlen));
    bool have_local = false;
    int len = static_cast<int>(IFA_PAYLOAD(&h));
    for (auto* rta = IFA_RTA(info); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
      if (RTA_PAYLOAD(rta) != 4) continue;
      std::uint32_t v;
      std::memcpy(&v, RTA_DATA(rta), 4);
      // IFA_LOCAL is this host's address; IFA_ADDRESS is the peer's on point-to-point links.
      if (rta->rta_type == IFA_LOCAL) {
        row.addr = v;
        have_local = true;
      } else if (rta->rta_type == IFA_ADDRESS && !have_local) {
        // A peer address is kept only until IFA_LOCAL is seen, in whichever order the attributes
        // come.
        row.addr = v;
      } else if (rta->rta_type == IFA_BROADCAST) {
        row.bcast = v;
      }
    }
    if (row.bcast == 0) row.bcast = (row.addr & row.mask) | ~row.mask;
    out.push_back(row);
  });
  if (!r) return r.error();
  return out;
}

}  // namespace qbx::net
