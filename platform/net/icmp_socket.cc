/*
 * Wraps a raw ICMP socket descriptor, which the IcmpSocket object owns and closes in its
 * destructor. Sending, waiting and receiving each retry a call interrupted by a signal (EINTR) and
 * return any other failure as an errno error. A caller waits with wait_readable and then calls
 * receive, which otherwise blocks.
 */
#include "platform/net/icmp_socket.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qbx::net {

Result<IcmpSocket> IcmpSocket::open() {
  int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return errno_error("icmp: raw socket");
  // Wrapping the descriptor before setting the filter lets the destructor close it if setsockopt
  // fails.
  IcmpSocket sock(fd);
  // Everything but echo replies is dropped by the kernel before it reaches us.
  icmp_filter filter{};
  filter.data = ~(1u << ICMP_ECHOREPLY);
  if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) < 0) {
    return errno_error("icmp: filter");
  }
  return sock;
}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> IcmpSocket::send_to(std::uint32_t dst, std::span<const std::uint8_t> message) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = dst;
  for (;;) {
    ssize_t n = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error("icmp: send");
  }
}

Result<bool> IcmpSocket::wait_readable(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // After EINTR the time left is recomputed from the fixed deadline, so signals do not stretch
    // the wait; once the deadline has passed, poll gets 0 and only checks.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return errno_error("icmp: poll");
  }
}

Result<std::size_t> IcmpSocket::receive(std::span<std::uint8_t> buffer, std::uint32_t* from) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&peer), &len);
    if (n >= 0) {
      // from may be null when the caller does not want the sender.
      if (from) *from = peer.sin_addr.s_addr;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return errno_error("icmp: recv");
  }
}

}  // namespace qbx::net
