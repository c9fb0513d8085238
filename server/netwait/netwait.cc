#include "server/netwait/netwait.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/sys/unique_fd.h"
#include "server/net/iftable.h"

namespace qbx::tools {
namespace {

using Clock = std::chrono::steady_clock;

// zelsms's own start-up test: a complete interface table with an address to serve on.
bool serving_interface() {
  zelsms::IfTable table;
  return zelsms::build_iftable(table) == 2 && !zelsms::list_ipv4_addresses(table).empty();
}

constexpr int kMaxReadsPerLook = 256;  // a flood of news still gets a look between reads
constexpr std::chrono::milliseconds::rep kMaxPollMs = 24L * 3600 * 1000;  // fits poll's int

// Reads the news that is queued; what it says does not matter, only that it came. An
// overrun queue (ENOBUFS) is news as well.
void drain(int fd) {
  alignas(nlmsghdr) char buffer[8192];
  for (int reads = 0; reads < kMaxReadsPerLook; ++reads) {
    if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno != ENOBUFS && errno != EINTR) return;
  }
}

}  // namespace

Result<bool> wait_for_serving_interface(std::chrono::milliseconds limit, const std::function<void(bool)>& looked) {
  // Listening first, then looking: an interface that comes between the two is news.
  sys::UniqueFd news(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!news.valid()) return errno_error("netlink socket");
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(news.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
    return errno_error("netlink news of links and addresses");
  }
  const bool endless = limit == kNoLimit;
  const auto deadline = endless ? Clock::time_point::max() : Clock::now() + limit;
  for (bool first = true;; first = false) {
    const bool there = serving_interface();
    if (first && looked) looked(there);
    if (there) return true;
    int timeout = -1;
    if (!endless) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), kMaxPollMs));
    }
    pollfd p{news.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return errno_error("poll");
    if (n > 0) drain(news.get());
  }
}

}  // namespace qbx::tools
