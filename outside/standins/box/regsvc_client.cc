/*
 * Builds and parses the registration, ID and name-image datagrams, and runs one UDP request and
 * answer exchange for them. udp_exchange binds the reply port and sends. It then waits for the
 * first datagram, either on that socket or, when an interface is named, on a packet socket bound
 * to it; there udp_payload picks out the UDP payload sent to the reply port. The builders write
 * big-endian fields at fixed offsets and the parsers read them back, copying addresses byte for
 * byte so they stay in network order. interface_mac and local_address_towards find a default MAC
 * and source address from the interface list and the routing the kernel picks.
 */
#include "outside/standins/box/regsvc_client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>

#include "platform/sys/unique_fd.h"

namespace qbx::box {
namespace {

using Clock = std::chrono::steady_clock;
using sys::UniqueFd;

// Writes v big-endian: for v = 0x01020304 the bytes at at..at+3 become 01 02 03 04.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return (static_cast<std::uint32_t>(d[at]) << 24) | (static_cast<std::uint32_t>(d[at + 1]) << 16) |
         (static_cast<std::uint32_t>(d[at + 2]) << 8) | d[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
// An address as it lies on the wire, first number first, kept in network order.
std::uint32_t addr_at(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint32_t a;
  std::memcpy(&a, &d[at], 4);
  return a;
}
void put_addr(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t addr) { std::memcpy(&b[at], &addr, 4); }
Mac mac_at(std::span<const std::uint8_t> d, std::size_t at) {
  Mac m;
  std::copy_n(&d[at], m.size(), m.begin());
  return m;
}

// Clamped at 0 so poll gets a zero time-out and returns at once; a negative time-out would make
// poll wait forever.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// An empty text leaves sin_addr zeroed, which is INADDR_ANY; callers that need a real address test
// for empty themselves.
Result<sockaddr_in> ipv4(const std::string& text, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (!text.empty() && ::inet_pton(AF_INET, text.c_str(), &sa.sin_addr) != 1) {
    return Error{EINVAL, "not an IPv4 address: " + text};
  }
  return sa;
}

// The UDP payload of an IPv4 frame for the port, or nothing.
bool udp_payload(std::span<const std::uint8_t> ip, std::uint16_t port, Datagram& out) {
  constexpr std::size_t kIpMin = 20, kUdpHeader = 8;
  // Needs at least the fixed 20-byte header and version 4 in the high nibble of the first byte.
  if (ip.size() < kIpMin || (ip[0] >> 4) != 4) return false;
  // Header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
  std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  std::size_t total = be16(ip, 2);
  // The total length must fit in what was captured, and must leave room for the UDP header after
  // any IP options; captured bytes past total are ignored.
  if (ihl < kIpMin || total > ip.size() || total < ihl + kUdpHeader || ip[9] != IPPROTO_UDP) return false;
  // Mask 0x3FFF covers the more-fragments flag and the fragment offset, so only whole datagrams
  // pass; the don't-fragment bit does not matter.
  if ((be16(ip, 6) & 0x3FFF) != 0) return false;  // a fragment
  auto udp = ip.subspan(ihl, total - ihl);
  std::size_t len = be16(udp, 4);
  // The destination port must be the reply port, and the UDP length must cover its own 8-byte
  // header and fit the IP payload; the UDP checksum is not checked.
  if (be16(udp, 2) != port || len < kUdpHeader || len > udp.size()) return false;
  out.bytes.assign(udp.begin() + kUdpHeader, udp.begin() + static_cast<std::ptrdiff_t>(len));
  // Source address at IP offset 12, kept in network order like sockaddr_in's s_addr.
  out.from = addr_at(ip, 12);
  out.from_port = be16(udp, 0);
  return true;
}

}  // namespace

Result<Datagram> udp_exchange(const UdpExchange& x, std::span<const std::uint8_t> request) {
  auto to = ipv4(x.server, x.port);
  // Both addresses are parsed before the empty-server test, so a malformed address reports its own
  // error first.
  if (!to) return to.error();
  auto local = ipv4(x.local, x.reply_port);
  if (!local) return local.error();
  // Without this test an empty server would become INADDR_ANY as the destination.
  if (x.server.empty()) return Error{EINVAL, "no server address"};

  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error("socket");
  // SO_BROADCAST allows a broadcast server address; binding to the reply port makes the request
  // leave from the port the answer comes back to.
  int one = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) {
    return errno_error("bind to port " + std::to_string(x.reply_port));
  }

  UniqueFd raw;
  // With an interface, answers are read from a packet socket that gets every IPv4 frame on it,
  // whatever its destination address; the UDP socket is then used only to send.
  if (!x.interface.empty()) {
    unsigned index = ::if_nametoindex(x.interface.c_str());
    if (index == 0) return errno_error("interface " + x.interface);
    // SOCK_DGRAM on AF_PACKET strips the link header, so each read starts at the IP header.
    raw.reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));
    if (!raw.valid()) return errno_error("packet socket");
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(index);
    if (::bind(raw.get(), reinterpret_cast<const sockaddr*>(&ll), sizeof ll) != 0) {
      return errno_error("bind to " + x.interface);
    }
  }

  // A send that writes fewer bytes than the request counts as a failure.
  if (::sendto(sock.get(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*to),
               sizeof *to) != static_cast<ssize_t>(request.size())) {
    return errno_error("send to " + x.server);
  }

  // Only one socket is polled: the packet socket when there is one, otherwise the UDP socket.
  int wait_fd = raw.valid() ? raw.get() : sock.get();
  // The deadline is fixed once, so skipped frames and interrupted calls do not extend the total
  // wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(x.timeout_ms);
  std::vector<std::uint8_t> buf(kMaxReply);
  for (;;) {
    pollfd p{wait_fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms_left(deadline));
    if (r == 0) return Error{ETIMEDOUT, "no answer within " + std::to_string(x.timeout_ms) + " ms"};
    if (r < 0) {
      // An interrupted poll retries against the same deadline.
      if (errno == EINTR) continue;
      return errno_error("poll");
    }
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(wait_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("receive");
    }
    Datagram d;
    auto got = std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n));
    if (raw.valid()) {
      // The packet socket also sees the outgoing request itself; that frame and any frame that is
      // not UDP to the reply port are skipped, and the wait goes on.
      if (reinterpret_cast<const sockaddr_ll*>(&from)->sll_pkttype == PACKET_OUTGOING) continue;
      if (!udp_payload(got, x.reply_port, d)) continue;
    } else {
      // On the UDP socket the first datagram from any sender is taken as the answer.
      d.bytes.assign(got.begin(), got.end());
      const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
      d.from = in->sin_addr.s_addr;
      d.from_port = ntohs(in->sin_port);
    }
    return d;
  }
}

std::vector<std::uint8_t> registration_request(const Mac& mac, std::uint32_t claimed, std::uint32_t type,
                                               std::uint32_t magic) {
  // Type at 0, magic at 4, MAC at 8, and the claimed address (already in network order) at 16; the
  // rest of the 52 bytes stay zero.
  std::vector<std::uint8_t> b(kRegSize, 0);
  put32(b, 0, type);
  put32(b, 4, magic);
  std::copy(mac.begin(), mac.end(), b.begin() + 8);
  put_addr(b, 16, claimed);
  return b;
}

Result<RegistrationReply> parse_registration_reply(std::span<const std::uint8_t> d) {
  // Only the exact 52-byte length is accepted; ports are then read big-endian and addresses are
  // left in network order.
  if (d.size() != kRegSize) return Error{EPROTO, "registration reply of " + std::to_string(d.size()) + " bytes"};
  RegistrationReply r;
  r.type = be32(d, 0);
  r.magic = be32(d, 4);
  r.pc_mac = mac_at(d, 8);
  r.box_addr = addr_at(d, 16);
  r.box_port = be16(d, 20);
  r.ui_addr = addr_at(d, 24);
  r.ui_port = be16(d, 28);
  r.stream_addr = addr_at(d, 32);
  r.stream_port = be16(d, 36);
  r.console = be32(d, 40);
  r.console_addr = addr_at(d, 44);
  r.console_port = be16(d, 48);
  return r;
}

std::vector<std::uint8_t> id_request(const Mac& mac, std::uint32_t ciaddr, std::size_t size, std::uint32_t xid) {
  // Built at least 236 bytes long so every fixed field below fits, then cut or zero-padded to
  // size; run_id never asks for fewer than 236.
  std::vector<std::uint8_t> b(std::max(size, std::size_t{236}), 0);
  b[0] = 1;  // BOOTREQUEST
  b[1] = 1;  // Ethernet
  // Hardware address length: the six bytes of a Mac.
  b[2] = 6;
  put32(b, 4, xid);
  // ciaddr at 12 and the client MAC at 28, following the BOOTP layout.
  put_addr(b, 12, ciaddr);
  std::copy(mac.begin(), mac.end(), b.begin() + 28);
  b.resize(size);
  return b;
}

Result<IdReply> parse_id_reply(std::span<const std::uint8_t> d) {
  constexpr std::size_t kFileAt = 108, kFileLen = 128;
  // At least 236 bytes, the end of the 128-byte file field at 108; any bytes after it are ignored.
  if (d.size() < kFileAt + kFileLen) return Error{EPROTO, "ID reply of " + std::to_string(d.size()) + " bytes"};
  IdReply r;
  r.op = d[0];
  r.xid = be32(d, 4);
  r.ciaddr = addr_at(d, 12);
  r.yiaddr = addr_at(d, 16);
  r.siaddr = addr_at(d, 20);
  r.chaddr = mac_at(d, 28);
  auto file = d.subspan(kFileAt, kFileLen);
  // The file name ends at the first zero byte, or takes all 128 bytes when there is none.
  r.file.assign(file.begin(), std::find(file.begin(), file.end(), 0));
  return r;
}

std::vector<std::uint8_t> name_request(const Mac& mac, const NameImageAsk& ask) {
  // Type 1 at 0, magic at 4 and MAC at 8, then width, height, colours and size big-endian from 24;
  // bytes 14 to 23 stay zero.
  std::vector<std::uint8_t> b(kNameRequestSize, 0);
  put32(b, 0, 1);
  put32(b, 4, kRegRequestMagic);  // only traced by the server
  std::copy(mac.begin(), mac.end(), b.begin() + 8);
  put32(b, 24, ask.width);
  put32(b, 28, ask.height);
  put32(b, 32, ask.foreground);
  put32(b, 36, ask.background);
  put32(b, 40, ask.size);
  return b;
}

// Adds every byte into a 32-bit total, which wraps modulo 2^32.
std::uint32_t NameImageReply::sum() const { return std::accumulate(image.begin(), image.end(), std::uint32_t{0}); }

Result<NameImageReply> parse_name_reply(std::span<const std::uint8_t> d) {
  if (d.size() < kNameReplyHeader) return Error{EPROTO, "name reply of " + std::to_string(d.size()) + " bytes"};
  NameImageReply r;
  r.type = be32(d, 0);
  r.magic = be32(d, 4);
  r.mac = mac_at(d, 8);
  // The box address arrives with its bytes reversed; swapping them back gives network order, like
  // the other addresses.
  std::uint8_t reversed[4] = {d[19], d[18], d[17], d[16]};
  std::memcpy(&r.box_addr, reversed, 4);
  r.box_port = be16(d, 20);
  r.ask.width = be32(d, 24);
  r.ask.height = be32(d, 28);
  r.ask.foreground = be32(d, 32);
  r.ask.background = be32(d, 36);
  r.ask.size = be32(d, 40);
  // Unlike the other fields the checksum is little-endian: bytes 01 00 00 00 read as 1.
  r.checksum = static_cast<std::uint32_t>(d[44]) | (static_cast<std::uint32_t>(d[45]) << 8) |
               (static_cast<std::uint32_t>(d[46]) << 16) | (static_cast<std::uint32_t>(d[47]) << 24);
  // The subtraction cannot wrap, since the length was checked against the header above; the
  // picture must be exactly size bytes long.
  if (d.size() - kNameReplyHeader != r.ask.size) {
    return Error{EPROTO, "picture of " + std::to_string(d.size() - kNameReplyHeader) + " bytes, size says " +
                             std::to_string(r.ask.size)};
  }
  r.image.assign(d.begin() + kNameReplyHeader, d.end());
  return r;
}

Mac interface_mac(std::uint32_t local_addr) {
  Mac mac{};
  ifaddrs* list = nullptr;
  // If getifaddrs fails, the MAC is all zeros.
  if (::getifaddrs(&list) != 0) return mac;
  std::string name;
  // The first pass finds the name of the interface holding the address; if several hold it, the
  // last one listed wins.
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == local_addr) {
      name = i->ifa_name;
    }
  }
  // The second pass takes the hardware address from that interface's AF_PACKET entry, and only
  // when it is six bytes long; otherwise the zeros stay.
  for (ifaddrs* i = list; i && !name.empty(); i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET && name == i->ifa_name) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
      if (ll->sll_halen == mac.size()) std::copy_n(ll->sll_addr, mac.size(), mac.begin());
    }
  }
  ::freeifaddrs(list);
  return mac;
}

std::uint32_t local_address_towards(const std::string& server, std::uint16_t port) {
  auto to = ipv4(server, port);
  // An empty or unparsable server gives 0.
  if (!to || server.empty()) return 0;
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Connecting a UDP socket sends nothing, but it makes the kernel choose the route and source
  // address, which getsockname reads back; SO_BROADCAST lets this work for a broadcast server.
  if (!s.valid() || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&*to), sizeof *to) != 0) return 0;
  sockaddr_in me{};
  socklen_t len = sizeof me;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&me), &len) != 0) return 0;
  return me.sin_addr.s_addr;
}

}  // namespace qbx::box
