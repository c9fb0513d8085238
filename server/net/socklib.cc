#include "server/net/socklib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/base/debug_log.h"
#include "platform/net/adapters.h"

namespace zelsms {
namespace {

// A failing accept for lack of descriptors or memory waits this long, doubling up to the last.
constexpr int kAcceptFirstPauseMs = 50;
constexpr int kAcceptLastPauseMs = 1000;

using qbx::base::trace;

constexpr int kListenBacklog = 5;
constexpr int kSendPiece = 65536;

// What the UDP routines keep about a socket of theirs. The inode tells a reused
// descriptor number from the socket it was recorded for.
struct UdpInfo {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint32_t bound = 0;       // the address asked for at bind time
  int ifindex = 0;               // the interface the socket is tied to, 0 for none
  std::uint32_t last_local = 0;  // where the last datagram arrived
  int last_ifindex = 0;
};

std::mutex g_udp_mu;
std::unordered_map<int, UdpInfo> g_udp;

bool same_socket(int fd, const UdpInfo& info) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == info.dev && st.st_ino == info.ino;
}

// Keeps 0 free as the failure value and leaves the standard streams alone.
int lift(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int new_socket(int type) { return lift(::socket(AF_INET, type | SOCK_CLOEXEC, 0)); }

sockaddr_in make_addr(std::uint32_t addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(port);
  return sa;
}

int set_int(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

// 1 readable, 0 time-out, -1 error; a signal does not cut the wait short.
int wait_readable(int fd, int timeout_ms, const char* who) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      trace("%s:select::err[%d]\n", who, errno);
      return -1;
    }
    if (n == 0) return 0;
    if (p.revents & POLLNVAL) {
      trace("%s:select::bogus recv\n", who);
      return -1;
    }
    return 1;
  }
}

// The interface that holds addr, when it is not loopback; 0 otherwise.
int interface_of(std::uint32_t addr) {
  auto rows = qbx::net::address_table();
  auto adapters = qbx::net::adapter_list();
  if (!rows || !adapters) return 0;
  for (const auto& row : *rows) {
    if (row.addr != addr) continue;
    for (const auto& a : *adapters) {
      if (a.index == row.index) return a.index;
    }
  }
  return 0;
}

// A bound UDP socket; *ifindex is the interface it was tied to, 0 for none.
int open_udp(std::uint32_t addr, std::uint16_t port, int* ifindex) {
  *ifindex = 0;
  int fd = new_socket(SOCK_DGRAM);
  if (fd < 0) {
    trace("udpsock:socket::err[%d]\n", errno);
    return 0;
  }
  if (set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) < 0 || set_int(fd, IPPROTO_IP, IP_PKTINFO, 1) < 0) {
    trace("udpsock:setsockopt::err[%d]\n", errno);
    ::close(fd);
    return 0;
  }
  // A socket bound to a unicast address never sees broadcasts here. Boxes without an
  // address can only broadcast, so an interface address becomes "any address on that
  // interface".
  std::uint32_t bind_addr = addr;
  if (addr != 0) {
    int index = interface_of(addr);
    if (index > 0) {
      if (set_int(fd, SOL_SOCKET, SO_BINDTOIFINDEX, index) < 0) {
        trace("udpsock:bindtodevice::err[%d]\n", errno);
        ::close(fd);
        return 0;
      }
      *ifindex = index;
      bind_addr = 0;
    }
  }
  sockaddr_in sa = make_addr(bind_addr, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    trace("udpsock:bind::err[%d]\n", errno);
    ::close(fd);
    return 0;
  }
  return fd;
}

void remember_arrival(int fd, const in_pktinfo& info) {
  std::lock_guard<std::mutex> lock(g_udp_mu);
  auto it = g_udp.find(fd);
  if (it == g_udp.end() || !same_socket(fd, it->second)) return;
  // For a unicast the kernel names the address it was sent to; for a broadcast, the
  // address this socket stands for, else the receiving interface's.
  bool unicast = info.ipi_addr.s_addr == info.ipi_spec_dst.s_addr;
  it->second.last_local =
      !unicast && it->second.bound != 0 ? it->second.bound : info.ipi_spec_dst.s_addr;
  it->second.last_ifindex = info.ipi_ifindex;
}

}  // namespace

int sock_startup() { return 1; }

int resolve(const char* host, std::uint32_t* addr) {
  if (!host || !*host) {
    *addr = 0;
    return 1;
  }
  in_addr in{};
  if (::inet_aton(host, &in)) {
    *addr = in.s_addr;
    return 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    trace("resolve:gethostbyname::failed[%s]\n", host);
    return 0;
  }
  *addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 1;
}

int tcplisten(std::uint32_t addr, std::uint16_t port) {
  int fd = new_socket(SOCK_STREAM);
  if (fd < 0) {
    trace("tcplisten:socket::err[%d]\n", errno);
    return 0;
  }
  int sndbuf = 0, rcvbuf = 0;
  socklen_t len = sizeof sndbuf;
  ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
  len = sizeof rcvbuf;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
  trace("tcplisten:sndbuf[%d] rcvbuf[%d]\n", sndbuf, rcvbuf);
  sockaddr_in sa = make_addr(addr, port);
  if (set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, kListenBacklog) < 0) {
    trace("tcplisten:err[%d]\n", errno);
    ::close(fd);
    return 0;
  }
  return fd;
}

int tcpaccept(int listener, std::uint32_t* peer_addr, std::uint16_t* peer_port) {
  int pause_ms = kAcceptFirstPauseMs;
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = lift(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (fd < 0) {
      // A connection that died in the queue, or a network error Linux passes on here, is
      // not a failure of the listener: take the next one.
      switch (errno) {
        case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
        case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case ENETUNREACH:
          continue;
        // Out of descriptors or memory: it passes, and the connection waits in the queue.
        // Pause, more each time, instead of ending the service or spinning on it.
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
          trace("tcpaccept:accept::err[%d], waiting %d ms\n", errno, pause_ms);
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
          pause_ms = std::min(pause_ms * 2, kAcceptLastPauseMs);
          continue;
        default:
          trace("tcpaccept:accept::err[%d]\n", errno);
          return 0;
      }
    }
    if (set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1) < 0) {
      trace("tcpaccept:setsockopt::err[%d]\n", errno);
      ::close(fd);
      return 0;
    }
    if (peer_addr) *peer_addr = peer.sin_addr.s_addr;
    if (peer_port) *peer_port = ntohs(peer.sin_port);
    return fd;
  }
}

int trecvn_keep(int sock, void* buf, std::size_t count, std::size_t* have, int timeout_ms) {
  if (sock < 0) return 0;
  auto* bytes = static_cast<char*>(buf);
  while (*have < count) {
    // Bytes already waiting are taken without a wait first.
    ssize_t n = ::recv(sock, bytes + *have, count - *have, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = wait_readable(sock, timeout_ms, "trecvn");
      if (ready <= 0) return ready;
      n = ::recv(sock, bytes + *have, count - *have, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      trace("trecvn:recv::err[%d]\n", n < 0 ? errno : 0);
      return -1;
    }
    *have += static_cast<std::size_t>(n);
  }
  return 1;
}

int trecvn(int sock, void* buf, int count, int timeout_ms) {
  if (sock < 0) return 0;
  if (count <= 0) return 1;
  std::size_t have = 0;
  return trecvn_keep(sock, buf, static_cast<std::size_t>(count), &have, timeout_ms);
}

int sendn(int sock, const void* buf, int count) {
  if (sock < 0) return 0;
  const auto* bytes = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t n = ::send(sock, bytes, static_cast<std::size_t>(std::min(count, kSendPiece)), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      trace("sendn:send::err[%d]\n", n < 0 ? errno : 0);
      return 0;
    }
    bytes += n;
    count -= static_cast<int>(n);
  }
  return 1;
}

int sendn2(int sock, const void* head, std::size_t head_count, const void* data, std::size_t data_count) {
  if (sock < 0) return 0;
  iovec iov[2] = {{const_cast<void*>(head), head_count}, {const_cast<void*>(data), data_count}};
  std::size_t first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = 2 - first;
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      trace("sendn:send::err[%d]\n", n < 0 ? errno : 0);
      return 0;
    }
    auto sent = static_cast<std::size_t>(n);
    for (std::size_t i = first; i < 2 && sent > 0; ++i) {
      std::size_t take = std::min(sent, iov[i].iov_len);
      iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + take;
      iov[i].iov_len -= take;
      sent -= take;
    }
  }
  return 1;
}

int udpsock(std::uint32_t addr, std::uint16_t port) {
  int ifindex = 0;
  int fd = open_udp(addr, port, &ifindex);
  if (fd == 0) return 0;
  UdpInfo info;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    info.dev = st.st_dev;
    info.ino = st.st_ino;
  }
  info.bound = addr;
  info.ifindex = ifindex;
  std::lock_guard<std::mutex> lock(g_udp_mu);
  g_udp[fd] = info;
  return fd;
}

int udpsendto(const void* buf, int count, std::uint32_t addr, std::uint16_t port) {
  if (count < 0) return 0;
  int ifindex = 0;
  int fd = open_udp(0, 0, &ifindex);
  if (fd == 0) return 0;
  sockaddr_in to = make_addr(addr, port);
  ssize_t n;
  do {
    n = ::sendto(fd, buf, static_cast<std::size_t>(count), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n != count) trace("udpsendto:sendto::err[%d]\n", n < 0 ? errno : 0);
  ::close(fd);
  return n == count ? 1 : 0;
}

int tudprecv(int sock, void* buf, int count, std::uint32_t* src_addr, std::uint16_t* src_port,
             int timeout_ms) {
  if (sock < 0 || count < 1) return -1;
  for (;;) {
    int ready = wait_readable(sock, timeout_ms, "tudprecv");
    if (ready <= 0) return ready;

    sockaddr_in from{};
    iovec iov{buf, static_cast<std::size_t>(count)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
          c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        remember_arrival(sock, info);
      }
    }
    // Datagrams are whole: one of another size is a bad request on its own, and waiting
    // for the rest would let any sender hold the service.
    if (n != count || (msg.msg_flags & MSG_TRUNC)) {
      trace("tudprecv:recvfrom::err[%d] %d bytes\n", n < 0 ? errno : 0, static_cast<int>(n));
      return -1;
    }
    if (src_addr) *src_addr = from.sin_addr.s_addr;
    if (src_port) *src_port = ntohs(from.sin_port);
    return 1;
  }
}

std::string addr_text(std::uint32_t addr) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = addr;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::uint32_t dotted_addr(const char* text) {
  if (!text || !*text) return 0;
  in_addr in{};
  return ::inet_aton(text, &in) ? in.s_addr : 0xFFFFFFFFu;
}

std::uint32_t sock_local_addr(int sock) {
  {
    std::lock_guard<std::mutex> lock(g_udp_mu);
    auto it = g_udp.find(sock);
    if (it != g_udp.end() && same_socket(sock, it->second)) {
      if (it->second.last_local != 0) return it->second.last_local;
      if (it->second.bound != 0) return it->second.bound;
    }
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
    trace("getsockname::err[%d]\n", errno);
    return 0;
  }
  return sa.sin_addr.s_addr;
}

std::uint16_t sock_local_port(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
    trace("getsockname::err[%d]\n", errno);
    return 0;
  }
  return ntohs(sa.sin_port);
}

int sock_recv_ifindex(int sock) {
  std::lock_guard<std::mutex> lock(g_udp_mu);
  auto it = g_udp.find(sock);
  if (it == g_udp.end() || !same_socket(sock, it->second)) return 0;
  return it->second.last_ifindex != 0 ? it->second.last_ifindex : it->second.ifindex;
}

void sock_close(int sock) {
  if (sock < 0) return;
  {
    std::lock_guard<std::mutex> lock(g_udp_mu);
    g_udp.erase(sock);
  }
  ::close(sock);
}

}  // namespace zelsms
