/*
 * Binds a datagram Unix socket at a path for a child to send its notifications to, and collects
 * what arrives so a test can wait for a given message.
 */
#include "testkit/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace qbx::testkit {

NotifySocket::NotifySocket(const std::filesystem::path& path) : path_(path.string()) {
  sockaddr_un sa{};
  // Rejects paths that leave no room for the terminating zero in sun_path.
  if (path_.size() >= sizeof sa.sun_path) throw std::runtime_error("notify socket path too long: " + path_);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sa.sun_family = AF_UNIX;
  path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot bind the notify socket " + path_);
  }
}

NotifySocket::~NotifySocket() { ::close(fd_); }

std::string NotifySocket::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) continue;
    seen_ += std::string(buf, static_cast<std::size_t>(n)) + "|";
    // The search runs over everything received so far, earlier calls included, so text split
    // across messages can also match; it only runs after a new datagram arrives.
    if (seen_.find(text) != std::string::npos) return seen_;
  }
  return seen_;
}

}  // namespace qbx::testkit
