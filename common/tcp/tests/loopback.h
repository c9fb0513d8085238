#pragma once
// Loopback sockets for the tests of the TCP helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "common/tcp/utility_tcp.h"

namespace qbx::common::testing {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

inline std::uint16_t local_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A listener of the helpers on a port the kernel picks.
struct Listener {
  Fd fd{CUtilityTcp::TcpListen(0)};
  std::uint16_t port = fd.get() >= 0 ? local_port(fd.get()) : 0;
};

// A blocking client connected to 127.0.0.1:port; -1 on failure. With nonblocking, the
// connect is only started.
inline Fd connect_loopback(std::uint16_t port, bool nonblocking = false) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && !nonblocking) {
    return Fd();
  }
  return fd;
}

// A connected pair through the helpers' listener and accept.
struct Pair {
  Fd server;
  Fd client;
};
inline Pair accepted_pair() {
  Listener l;
  Pair p;
  p.client = connect_loopback(l.port);
  p.server = Fd(CUtilityTcp::TcpAccept(l.fd.get()));
  return p;
}

}  // namespace qbx::common::testing
