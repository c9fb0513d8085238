/*
 * Sends an ARP who-has for an IPv4 address on one Ethernet interface and waits for the matching
 * reply. It uses a datagram packet socket, so the kernel builds and strips the link header. The
 * socket is bound to the interface, and the interface's own hardware address, read back with
 * getsockname, becomes the sender MAC of the request. The request is broadcast up to kArpTries
 * times, each followed by a wait of kArpTryWaitMs, and the Fd holder closes the socket on every
 * return.
 */
#include "platform/net/arp.h"

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qbx::net {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

using Clock = std::chrono::steady_clock;

}  // namespace

Result<std::optional<arp::Mac>> arp_who_has(int ifindex, std::uint32_t sender_ip,
                                            std::uint32_t target_ip) {
  Fd sock{::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP))};
  if (sock.fd < 0) return errno_error("arp: packet socket");
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = ifindex;
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    return errno_error("arp: bind");
  }
  socklen_t len = sizeof local;
  // After bind, getsockname fills in the interface's hardware type and address, which the bind
  // argument did not carry.
  if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len) < 0) {
    return errno_error("arp: getsockname");
  }
  if (local.sll_hatype != ARPHRD_ETHER || local.sll_halen != 6) {
    return Error{EAFNOSUPPORT, "arp: not an Ethernet interface"};
  }
  arp::Mac own{};
  std::memcpy(own.data(), local.sll_addr, own.size());
  auto request = arp::who_has(own, sender_ip, target_ip);

  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xff, 6);

  for (int attempt = 0; attempt < kArpTries; ++attempt) {
    if (::sendto(sock.fd, request.data(), request.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      return errno_error("arp: send");
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kArpTryWaitMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{sock.fd, POLLIN, 0};
      // The remaining time is truncated to whole milliseconds, so poll gets one more: with 2.7 ms
      // left it polls 3 ms rather than waking at 2 and looping.
      int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error("arp: poll");
      }
      // On a timeout the next pass finds the deadline passed and sends the request again.
      if (n == 0) continue;
      std::uint8_t buf[256];
      sockaddr_ll from{};
      socklen_t from_len = sizeof from;
      ssize_t got = ::recvfrom(sock.fd, buf, sizeof buf, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno_error("arp: recv");
      }
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // our own request, looped back
      auto reply = arp::parse(std::span(buf, static_cast<std::size_t>(got)));
      // Other ARP traffic on the link, such as requests or replies about other hosts, is read and
      // ignored while the deadline runs.
      if (reply && reply->operation == arp::kReply && reply->sender_ip == target_ip) {
        return std::optional<arp::Mac>(reply->sender_mac);
      }
    }
  }
  return std::optional<arp::Mac>();
}

}  // namespace qbx::net
