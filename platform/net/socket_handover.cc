/*
 * Moves one connected socket between processes over a Unix stream socket pair. send_socket writes
 * the hand-over record, with the descriptor attached as SCM_RIGHTS to the first sendmsg.
 * receive_socket fills the record buffer under one deadline, polling before each non-blocking read
 * and collecting every descriptor that arrives. It then decodes the record and checks the received
 * socket's domain, type and protocol against it. It returns the socket together with the decoded
 * record and the raw bytes.
 */
#include "platform/net/socket_handover.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qbx::net {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a few descriptors, so that a sender that attached more is seen and refused
// rather than leaving the extra ones open in our process.
constexpr std::size_t kMaxReceivedFds = 4;

// Rounds the time left up to whole milliseconds, so 0.3 ms left still waits 1 ms; a deadline
// already past gives 0, and poll then returns at once.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long>(left, 0));
}

// Collects every descriptor a message carried; false when the kernel had to drop some.
bool take_fds(msghdr& msg, std::vector<sys::UniqueFd>& out) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header, so subtracting CMSG_LEN(0) leaves the descriptor bytes: 8
    // bytes means 2 descriptors.
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // Each descriptor is wrapped at once, so it is closed when the vector goes, whether or not
      // the hand-over succeeds.
      out.emplace_back(fd);
    }
  }
  // MSG_CTRUNC means the control buffer was too small and the kernel dropped the descriptors that
  // did not fit.
  return !(msg.msg_flags & MSG_CTRUNC);
}

int socket_option(int sock, int option) {
  // Gives -1 when getsockopt fails.
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(sock, SOL_SOCKET, option, &value, &len) != 0) return -1;
  return value;
}

}  // namespace

Result<HandoverChannel> make_handover_channel() {
  int fds[2];
  // Both ends close on exec; the caller passes one end on to a child.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno_error("socketpair");
  return HandoverChannel{sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
}

Result<void> send_socket(int channel, const handover::Bytes& record, int sock) {
  // Room for exactly one descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  std::size_t sent = 0;
  while (sent < record.size()) {
    iovec iov{const_cast<std::uint8_t*>(record.data() + sent), record.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (sent == 0) {
      // The socket goes with the first byte; a remainder, if any, follows on its own.
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &sock, sizeof sock);
    }
    // MSG_NOSIGNAL makes a closed peer produce an EPIPE error rather than a SIGPIPE.
    ssize_t n = ::sendmsg(channel, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error("send hand-over record");
    // A partial write loops, and later writes carry no control data, so the socket is sent once.
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Result<ReceivedSocket> receive_socket(int channel, int timeout_ms) {
  // Negative time-outs count as zero. The deadline is fixed once, so retries after EINTR and short
  // reads all share the same time limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  ReceivedSocket out;
  std::vector<sys::UniqueFd> fds;
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    pollfd p{channel, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno_error("wait for hand-over record");
    if (ready == 0) return Error{ETIMEDOUT, "no hand-over record in time"};

    // Sized for kMaxReceivedFds descriptors, so a sender that attaches up to four is seen whole
    // and refused below rather than cut off.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxReceivedFds)] = {};
    iovec iov{out.bytes.data() + got, out.bytes.size() - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // poll reported data, yet EAGAIN can still occur and just loops back to poll; MSG_CMSG_CLOEXEC
    // marks the received descriptors close-on-exec.
    ssize_t n = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno_error("read hand-over record");
    // Descriptors are collected before the n == 0 check, so any that arrived are owned here and
    // closed on every error path.
    bool whole = take_fds(msg, fds);
    if (!whole) return Error{EMSGSIZE, "too many descriptors with the hand-over record"};
    if (n == 0) return Error{EPIPE, "hand-over record cut short"};
    got += static_cast<std::size_t>(n);
  }
  // Exactly one descriptor must have come with the whole record.
  if (fds.empty()) return Error{EBADF, "no socket came with the hand-over record"};
  if (fds.size() > 1) return Error{EMSGSIZE, "more than one descriptor with the hand-over record"};

  out.record = handover::decode(out.bytes);
  out.socket = std::move(fds.front());
  int sock = out.socket.get();
  int domain = socket_option(sock, SO_DOMAIN);
  // A family other than the two inet values maps to -2, which equals neither a real domain nor the
  // -1 of a failed getsockopt, so the check below refuses it.
  int expected_domain = out.record.address_family == handover::kFamilyInet    ? AF_INET
                        : out.record.address_family == handover::kFamilyInet6 ? AF_INET6
                                                                              : -2;
  if (domain != expected_domain || out.record.socket_type != handover::kTypeStream ||
      socket_option(sock, SO_TYPE) != SOCK_STREAM || socket_option(sock, SO_PROTOCOL) != out.record.protocol) {
    return Error{EPROTOTYPE, "the socket is not the one the record describes"};
  }
  return out;
}

}  // namespace qbx::net
