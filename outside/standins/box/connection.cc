/*
 * Opens a TCP connection to an IPv4 address and moves bytes over it, with every wait bounded by
 * poll. The socket is made non-blocking and each recv and send also passes MSG_DONTWAIT, so no
 * call blocks outside wait_for. connect waits for writability and then reads SO_ERROR to learn the
 * outcome; read_exact and write_all each compute one deadline at entry that covers the whole
 * transfer. A Connection owns its descriptor and closes it on destruction or when it is
 * move-assigned over.
 */
#include "outside/standins/box/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qbx::box {
namespace {

using Clock = std::chrono::steady_clock;

// A deadline already passed gives 0, so poll returns at once and wait_for reports a time-out
// rather than blocking; for example 5 ms past gives 0, 3 ms ahead gives 3.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the event until the deadline; an Error on time-out or failure.
Result<void> wait_for(int fd, short events, Clock::time_point deadline, const char* what) {
  // Only EINTR repeats the loop, and ms_left is recomputed each pass, so a signal does not stretch
  // the deadline.
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms_left(deadline));
    // A positive count means only that poll reported something, error flags included; a failure
    // then shows up in the caller's next call.
    if (r > 0) return {};
    if (r == 0) return Error{ETIMEDOUT, std::string(what) + ": timed out"};
    if (errno != EINTR) return errno_error(what);
  }
}

}  // namespace

Result<Connection> Connection::connect(const std::string& addr, std::uint16_t port, int timeout_ms) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    return Error{EINVAL, "not an IPv4 address: " + addr};
  }
  // Non-blocking, so connect returns EINPROGRESS instead of waiting without bound; if socket fails
  // the object holds -1 and its destructor closes nothing.
  Connection conn(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (conn.fd_ < 0) return errno_error("socket");
  if (::connect(conn.fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // An immediate success skips the wait entirely.
    if (errno != EINPROGRESS) return errno_error("connect");
    auto waited = wait_for(conn.fd_, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms),
                           "connect");
    if (!waited) return waited.error();
    // Writability alone does not mean success; SO_ERROR holds the connect's result, copied into
    // errno so errno_error reports it.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(conn.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      errno = err;
      return errno_error("connect");
    }
  }
  // Turns off Nagle's delay so small messages leave at once; a failure here is ignored.
  int one = 1;
  ::setsockopt(conn.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // conn is moved into the result, leaving -1 behind, so the local's destructor does not close the
  // socket.
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this guard, closing fd_ first would close the very descriptor being kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Connection::read_exact(std::span<std::uint8_t> out, int timeout_ms) {
  // One deadline for the whole span: if pieces keep arriving slowly, the call still fails once
  // timeout_ms has passed since entry. An empty span returns success without reading.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t got = 0;
  while (got < out.size()) {
    // What has arrived is taken at once; the wait is only for what has not.
    ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, MSG_DONTWAIT);
    // A return of 0 is the peer's orderly close before out was filled.
    if (n == 0) return Error{ECONNRESET, "read: the server closed the connection"};
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only EAGAIN leads to waiting; any other error ends the read.
      if (errno != EAGAIN) return errno_error("read");
      auto waited = wait_for(fd_, POLLIN, deadline, "read");
      if (!waited) return waited.error();
      continue;
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> Connection::write_all(std::span<const std::uint8_t> data, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t sent = 0;
  while (sent < data.size()) {
    // Unlike read_exact, the wait comes before every send; on a writable socket poll returns at
    // once.
    auto waited = wait_for(fd_, POLLOUT, deadline, "write");
    if (!waited) return waited.error();
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // EAGAIN after a ready poll just goes back to waiting within the same deadline.
      if (errno == EAGAIN || errno == EINTR) continue;
      return errno_error("write");
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qbx::box
