/*
 * Reads and changes the kernel's IPv4 neighbour table over rtnetlink. neighbour_table dumps the
 * table and hands each message to parse_neighbour_message. That function bounds-checks the header
 * and every attribute before copying from them, and appends one row per IPv4 entry that has a
 * destination address. neighbour_set and neighbour_delete each build one fixed-layout request on
 * the stack and pass it to netlink_request.
 */
#include "platform/net/neighbour.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/net/netlink.h"

namespace qbx::net {
namespace {

// Uses memcpy rather than a cast, since message bytes need not be aligned for T.
template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

Error malformed(const char* what) { return Error{EPROTO, std::string("neighbour table: ") + what}; }

}  // namespace

bool neighbour_resolved(const NeighbourEntry& entry) {
  constexpr std::uint16_t kUsable =
      NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
  // A state with none of these bits, such as NUD_INCOMPLETE or NUD_FAILED, counts as unresolved,
  // as does an entry with no hardware address.
  if (!(entry.state & kUsable) || entry.mac_length == 0) return false;
  auto mac = std::span(entry.mac).first(entry.mac_length);
  return std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; });
}

Result<void> parse_neighbour_message(std::span<const std::uint8_t> message,
                                     std::vector<NeighbourEntry>& out) {
  if (message.size() < sizeof(nlmsghdr)) return malformed("short header");
  auto hdr = load<nlmsghdr>(message, 0);
  if (hdr.nlmsg_len < sizeof(nlmsghdr) || hdr.nlmsg_len > message.size()) {
    return malformed("message length");
  }
  if (hdr.nlmsg_type != RTM_NEWNEIGH) return {};
  // From here on, attributes are read only within nlmsg_len, not from the rest of the buffer.
  auto msg = message.first(hdr.nlmsg_len);

  constexpr std::size_t kBody = NLMSG_ALIGN(sizeof(nlmsghdr));
  if (msg.size() < kBody + sizeof(ndmsg)) return malformed("short neighbour message");
  auto nd = load<ndmsg>(msg, kBody);
  if (nd.ndm_family != AF_INET) return {};

  NeighbourEntry entry;
  entry.ifindex = nd.ndm_ifindex;
  entry.state = nd.ndm_state;
  bool have_address = false;
  std::size_t pos = kBody + NLMSG_ALIGN(sizeof(ndmsg));
  while (pos + sizeof(rtattr) <= msg.size()) {
    auto attr = load<rtattr>(msg, pos);
    // The length is checked against the bytes left, so an attribute cannot claim data past the
    // message.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > msg.size() - pos) {
      return malformed("attribute length");
    }
    std::size_t data_len = attr.rta_len - RTA_LENGTH(0);
    auto data = msg.subspan(pos + RTA_LENGTH(0), data_len);
    if (attr.rta_type == NDA_DST) {
      if (data_len != sizeof entry.ipv4) return malformed("IPv4 address length");
      std::memcpy(&entry.ipv4, data.data(), sizeof entry.ipv4);
      have_address = true;
    } else if (attr.rta_type == NDA_LLADDR) {
      if (data_len > entry.mac.size()) return malformed("hardware address length");
      std::copy(data.begin(), data.end(), entry.mac.begin());
      entry.mac_length = data_len;
    }
    // Attributes start on 4-byte boundaries, so an attribute of length 10 advances pos by 12.
    pos += RTA_ALIGN(attr.rta_len);
  }
  // A row without NDA_DST is dropped without error, not refused.
  if (!have_address) return {};
  if (out.size() >= kMaxNeighbours) return Error{E2BIG, "neighbour table: too many rows"};
  out.push_back(entry);
  return {};
}

Result<std::vector<NeighbourEntry>> neighbour_table() try {
  std::vector<NeighbourEntry> table;
  Result<void> first_fault;
  auto dumped = netlink_dump(RTM_GETNEIGH, AF_INET, [&](const nlmsghdr& h) {
    // Once a message fails, later ones are skipped, so the error returned is the first one.
    if (!first_fault) return;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(&h), h.nlmsg_len);
    first_fault = parse_neighbour_message(bytes, table);
  });
  if (!dumped) return dumped.error();
  if (!first_fault) return first_fault.error();
  return table;
} catch (const std::bad_alloc&) {
  return Error{ENOMEM, "neighbour table: no memory"};
}

Result<void> neighbour_set(int ifindex, std::uint32_t ipv4, std::span<const std::uint8_t> mac,
                           std::uint16_t state) {
  if (mac.empty() || mac.size() > kMaxHardwareAddress) {
    return Error{EINVAL, "neighbour set: hardware address length"};
  }
  struct {
    nlmsghdr hdr;
    ndmsg nd;
    rtattr dst_attr;
    std::uint32_t dst;
    rtattr ll_attr;
    std::uint8_t ll[RTA_ALIGN(kMaxHardwareAddress)];
  } req{};
  // The static_assert confirms that the attribute sits right after the aligned ndmsg, where
  // netlink looks for it, with no padding added by the compiler.
  static_assert(offsetof(decltype(req), dst_attr) == NLMSG_LENGTH(sizeof(ndmsg)));
  req.hdr.nlmsg_type = RTM_NEWNEIGH;
  req.hdr.nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
  req.nd.ndm_family = AF_INET;
  req.nd.ndm_ifindex = ifindex;
  req.nd.ndm_state = state;
  req.dst_attr.rta_len = RTA_LENGTH(sizeof req.dst);
  req.dst_attr.rta_type = NDA_DST;
  req.dst = ipv4;
  // rta_len counts only the real address bytes, so a 6-byte MAC gives 10.
  req.ll_attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(mac.size()));
  req.ll_attr.rta_type = NDA_LLADDR;
  std::copy(mac.begin(), mac.end(), req.ll);
  // The message ends after the aligned address. For a 6-byte MAC that is 40 + 8 = 48 bytes, less
  // than the full 32-byte address buffer would make.
  req.hdr.nlmsg_len =
      static_cast<std::uint32_t>(offsetof(decltype(req), ll) + RTA_ALIGN(mac.size()));
  return netlink_request(std::span(reinterpret_cast<const std::uint8_t*>(&req), req.hdr.nlmsg_len));
}

Result<void> neighbour_delete(int ifindex, std::uint32_t ipv4) {
  struct {
    nlmsghdr hdr;
    ndmsg nd;
    rtattr dst_attr;
    std::uint32_t dst;
  } req{};
  static_assert(offsetof(decltype(req), dst_attr) == NLMSG_LENGTH(sizeof(ndmsg)));
  req.hdr.nlmsg_type = RTM_DELNEIGH;
  req.nd.ndm_family = AF_INET;
  req.nd.ndm_ifindex = ifindex;
  req.dst_attr.rta_len = RTA_LENGTH(sizeof req.dst);
  req.dst_attr.rta_type = NDA_DST;
  req.dst = ipv4;
  // No NDA_LLADDR or state is sent; the family, interface and address select the entry to remove.
  req.hdr.nlmsg_len = static_cast<std::uint32_t>(sizeof req);
  return netlink_request(std::span(reinterpret_cast<const std::uint8_t*>(&req), req.hdr.nlmsg_len));
}

}  // namespace qbx::net
