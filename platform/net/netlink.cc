/*
 * Talks rtnetlink with the kernel over a new socket for each call. netlink_dump and
 * netlink_request build or check a request, then pass it to exchange. exchange sends the request,
 * reads reply datagrams and walks each message in them through a lambda that the caller supplies.
 * The lambda returns more-to-read, done or an error. kernel_error turns an NLMSG_ERROR message
 * into an Error that carries the kernel's errno. Dumps stop at NLMSG_DONE, and requests stop at
 * the acknowledgement that carries their sequence number.
 */
#include "platform/net/netlink.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qbx::net {
namespace {

// Owns one descriptor and closes it when it goes out of scope, so every return in exchange
// releases the socket; -1 means it holds none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The kernel stores a negated errno in nlmsgerr.error, so it is negated back: an error of -13
// becomes 13. A message too short to hold an nlmsgerr gives EPROTO instead.
Error kernel_error(const nlmsghdr& h, const char* what) {
  int err = EPROTO;
  if (h.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
    err = -static_cast<const nlmsgerr*>(NLMSG_DATA(&h))->error;
  }
  return Error{err, std::string(what) + ": " + std::strerror(err)};
}

// What a reply message means to the exchange that reads it.
enum class Step { kMore, kDone };

// Sends one message to the kernel and hands every reply message to on_reply until it
// says the exchange is done (or gives an error).
Result<void> exchange(const void* msg, std::size_t len,
                      const std::function<Result<Step>(const nlmsghdr&)>& on_reply) {
  // SOCK_CLOEXEC keeps the socket out of programs this process later execs.
  Fd sock{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (sock.fd < 0) return errno_error("netlink socket");
  // A zeroed address has nl_pid 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, msg, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return errno_error("netlink send");
  }
  // Each recv returns one datagram, which may hold several messages; 32 KiB is the room given to
  // each datagram.
  std::vector<char> buf(32768);
  for (;;) {
    ssize_t n = ::recv(sock.fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("netlink recv");
    }
    if (n == 0) return Error{EPROTO, "netlink closed"};
    auto left = static_cast<unsigned>(n);
    // NLMSG_OK stops when the bytes left cannot hold a header or the length the message claims, so
    // a cut-off tail ends the walk and the loop reads the next datagram.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      auto step = on_reply(*h);
      if (!step) return step.error();
      // Done returns at once; any later messages in the same datagram are not read.
      if (*step == Step::kDone) return {};
    }
  }
}

}  // namespace

Result<void> netlink_dump(int type, unsigned char family,
                          const std::function<void(const nlmsghdr&)>& on_message) {
  struct {
    nlmsghdr hdr;
    rtgenmsg gen;
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  req.hdr.nlmsg_type = static_cast<unsigned short>(type);
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Reply sequence numbers are not compared with this value; the dump stops on the first
  // NLMSG_DONE or NLMSG_ERROR.
  req.hdr.nlmsg_seq = 1;
  req.gen.rtgen_family = family;
  return exchange(&req, req.hdr.nlmsg_len, [&](const nlmsghdr& h) -> Result<Step> {
    if (h.nlmsg_type == NLMSG_DONE) return Step::kDone;
    if (h.nlmsg_type == NLMSG_ERROR) return kernel_error(h, "netlink dump");
    on_message(h);
    return Step::kMore;
  });
}

Result<void> netlink_request(std::span<const std::uint8_t> request,
                             const std::function<void(const nlmsghdr&)>& on_message) {
  nlmsghdr head{};
  if (request.size() < sizeof head) return Error{EINVAL, "netlink request: short message"};
  // The request is copied because its flags and sequence number are rewritten below.
  std::vector<std::uint8_t> msg(request.begin(), request.end());
  std::memcpy(&head, msg.data(), sizeof head);
  // The header's length must equal the span size exactly, so the bytes sent are exactly the bytes
  // the header describes.
  if (head.nlmsg_len != msg.size()) return Error{EINVAL, "netlink request: length"};
  // NLM_F_ACK makes the kernel finish with an NLMSG_ERROR whose error is 0 on success, which is
  // how the lambda knows the exchange is over.
  head.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  head.nlmsg_seq = 2;
  std::memcpy(msg.data(), &head, sizeof head);

  return exchange(msg.data(), msg.size(), [&](const nlmsghdr& h) -> Result<Step> {
    // Messages that carry another sequence number are skipped, not treated as errors.
    if (h.nlmsg_seq != head.nlmsg_seq) return Step::kMore;
    if (h.nlmsg_type == NLMSG_ERROR) {
      if (h.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
          static_cast<const nlmsgerr*>(NLMSG_DATA(&h))->error == 0) {
        return Step::kDone;
      }
      return kernel_error(h, "netlink request");
    }
    if (h.nlmsg_type == NLMSG_DONE) return Step::kDone;
    // on_message defaults to empty, so it is called only when the caller gave one.
    if (on_message) on_message(h);
    return Step::kMore;
  });
}

}  // namespace qbx::net
