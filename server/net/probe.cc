/*
 * Decides whether an on-link IPv4 address is in use, either by ARP on the interface its route
 * names or by ICMP echo. It also sets kernel neighbour entries. on_link queries the routing table,
 * and who_has sends the ARP request. arp_ping and arp_answer both start from on_link, and arp_ping
 * first consults the neighbour table. icmp_ping works alone on its own socket.
 */
#include "server/net/probe.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/net/arp.h"
#include "platform/net/icmp_socket.h"
#include "platform/net/neighbour.h"
#include "platform/net/route.h"
#include "server/net/icmp_echo.h"
#include "server/net/socklib.h"

namespace zelsms {

using qbx::base::trace;

namespace {

// A stale, delayed or probing entry is not among these states, so it leads to a fresh ARP request.
constexpr std::uint16_t kConfirmed = NUD_REACHABLE | NUD_PERMANENT | NUD_NOARP;

// The route's interface for an on-link address; nothing for a gateway's or a local one.
std::optional<qbx::net::Route> on_link(std::uint32_t addr, bool* local) {
  *local = false;
  auto route = qbx::net::route_get(addr);
  if (!route) {
    trace("arp_ping:route::err[%d] %s\n", route.error().code, addr_text(addr).c_str());
    return std::nullopt;
  }
  *local = route->type == RTN_LOCAL;
  // *local is already set, so a local address yields nothing here but is still reported through
  // the flag. A route through a gateway also yields nothing.
  if (route->type != RTN_UNICAST || route->gateway != 0) return std::nullopt;
  return *route;
}

std::optional<qbx::net::arp::Mac> who_has(const qbx::net::Route& route, std::uint32_t addr) {
  auto answer = qbx::net::arp_who_has(route.oif, route.prefsrc, addr);
  if (!answer) {
    trace("SendARP::err[%d] %s\n", answer.error().code, answer.error().message.c_str());
    return std::nullopt;
  }
  return *answer;
}

}  // namespace

int arp_ping(std::uint32_t addr) {
  bool local = false;
  auto route = on_link(addr, &local);
  // This PC's own addresses are taken.
  if (local) return 1;
  // No route, or one through a gateway or of another type, counts as absent.
  if (!route) return 0;

  // A recently confirmed entry answers without a request. A stale one (a box gone, or an
  // entry made for a box that never came) counts only once it answers again.
  if (auto table = qbx::net::neighbour_table()) {
    for (const auto& e : *table) {
      // The entry must sit on the interface the route chose; the same address on another interface
      // does not count.
      if (e.ipv4 == addr && e.ifindex == route->oif && qbx::net::neighbour_resolved(e) &&
          (e.state & kConfirmed) != 0) {
        return 1;
      }
    }
  }
  return who_has(*route, addr) ? 1 : 0;
}

std::optional<std::array<std::uint8_t, 6>> arp_answer(std::uint32_t addr) {
  bool local = false;
  auto route = on_link(addr, &local);
  // Unlike arp_ping, this ignores the local flag, so an own address gets no answer.
  if (!route) return std::nullopt;
  return who_has(*route, addr);
}

int icmp_ping(std::uint32_t addr) {
  auto sock = qbx::net::IcmpSocket::open();
  if (!sock) {
    trace("icmp_ping:socket::err[%d]\n", sock.error().code);
    return -1;
  }
  // The identifier is the low 16 bits of the process id. A reply carrying another identifier does
  // not count.
  const auto identifier = static_cast<std::uint16_t>(::getpid());
  std::array<std::uint8_t, kIcmpBufferSize> recv_buf{};
  for (int sequence = 0; sequence < kIcmpSends; ++sequence) {
    if (sequence > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kIcmpPauseMs));
    auto packet = icmp_echo::request(identifier, static_cast<std::uint16_t>(sequence),
                                     qbx::base::tick_count());
    auto sent = sock->send_to(addr, packet);
    if (!sent) {
      trace("icmp_ping:sendto::err[%d]\n", sent.error().code);
      return -1;
    }
    if (*sent < packet.size()) std::printf("Wrote %d bytes\n", static_cast<int>(*sent));

    auto ready = sock->wait_readable(kIcmpReplyWaitMs);
    if (!ready) return -1;
    // A wait that ends with nothing returns 0 at once. Only a packet that arrives but does not
    // count moves on to the next sequence number.
    if (!*ready) return 0;
    std::uint32_t from = 0;
    auto got = sock->receive(recv_buf, &from);
    if (!got) return 0;
    // parse_reply expects the received bytes to begin with an IPv4 header.
    auto reply = icmp_echo::parse_reply(std::span(recv_buf).first(*got));
    if (!reply) {
      std::printf("Too few bytes from %s\n", addr_text(from).c_str());
    } else if (reply->type != icmp_echo::kEchoReply) {
      std::fprintf(stderr, "non-echo type %d recvd\n", reply->type);
    } else if (reply->identifier != identifier) {
      std::fprintf(stderr, "someone else's packet!\n");
    } else {
      return 1;
    }
  }
  return 0;
}

int arp_add(int ifindex, std::uint32_t addr, const std::uint8_t* mac, int mac_length) {
  if (!mac || mac_length <= 0) return 0;
  auto r = qbx::net::neighbour_set(ifindex, addr,
                                   std::span(mac, static_cast<std::size_t>(mac_length)),
                                   NUD_REACHABLE);
  if (!r) {
    trace("CreateIpNetEntry::err[%d] %s\n", r.error().code, r.error().message.c_str());
    return 0;
  }
  return 1;
}

}  // namespace zelsms
