#include "startsvc/service/accept_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "startsvc/core/broker_tcp.h"
#include "startsvc/core/log.h"
#include "startsvc/limits.h"

namespace qbx::startsvc {
namespace {

// Waits until the listening socket has a connection or the stop event is set.
bool wait_for_client(int listening, const sys::Event& stop) {
  for (;;) {
    pollfd fds[2] = {{listening, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    return !stop.IsSet();
  }
}

}  // namespace

int accept_backoff_ms(int failures) {
  int ms = kAcceptBackoffFirstMs;
  for (int i = 1; i < failures && ms < kAcceptBackoffMaxMs; ++i) ms *= 2;
  return std::min(ms, kAcceptBackoffMaxMs);
}

void accept_boxes(int listening, const sys::Event& stop, const LaunchBox& launch) {
  int failures = 0;
  while (!stop.IsSet()) {
    if (!wait_for_client(listening, stop)) break;
    std::string peer_text;
    std::uint32_t peer_addr = 0;
    std::uint16_t peer_port = 0;
    bool accept_failed = false;
    int sock = CUtilityTcp::TcpAccept(listening, &peer_text, &peer_addr, &peer_port, &accept_failed);
    if (sock < 0) {
      LogMessage("CQbxStart::ThreadServer==> Failure! TcpAccept\n");
      // Whatever broke accept() is unlikely to mend at once. A peer that left is its own
      // connection's failure: the next box is taken at once.
      if (accept_failed) stop.Wait(accept_backoff_ms(++failures));
      continue;
    }
    failures = 0;
    std::string identity;
    if (!CUtilityTcp::TcpGetMACFromIP(peer_addr, identity)) {
      LogMessage("CQbxStart::ThreadServer==> Failure! TcpGetMACFromIP\n");
      ::close(sock);
      continue;
    }
    LogMessage("CQbxStart::ThreadServer==> New Client IP:%s Port:%d MAC:%s\n", peer_text.c_str(), peer_port,
               identity.c_str());
    launch(peer_text, peer_port, identity, sock);
  }
}

}  // namespace qbx::startsvc
