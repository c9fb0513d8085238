/*
 * Builds the server end of a box's UI connection on plain POSIX sockets: a listener, an accept
 * that checks the new peer with a timed peek, reads and writes that loop until every byte has
 * moved, and the server half of the RFB 3.3 handshake built from them. Writes also coordinate with
 * the streaming server through named global atoms derived from the box identity: a send-guard atom
 * keeps writers apart, and the bare identity atom, also held by ApplyBoxLock until ReleaseBoxLock,
 * tells the streaming server to hold back its replies. SetBoxIdentity should run before the first
 * write or lock, because every atom name comes from it.
 */
#include "common/tcp/utility_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/tcp/box_atoms.h"
#include "common/tcp/rfb_wire.h"
#include "platform/base/debug_log.h"
#include "platform/sys/atoms.h"

namespace qbx::common {
namespace {

using Clock = std::chrono::steady_clock;

// Guards g_identity, which SetBoxIdentity writes while writers on other threads read it through
// BoxIdentity.
std::mutex g_identity_mutex;
std::string g_identity;
// Counts ApplyBoxLock calls since the last ReleaseBoxLock; atomic so that concurrent lockers each
// get a distinct count.
std::atomic<std::int32_t> g_box_locks{0};

// A null log falls back to the trace, so every caller may pass nullptr.
FailureLog sink(FailureLog log) { return log ? log : &base::trace; }

void close_socket(int sock) { ::close(sock); }

// Negative times become 0; for example 2500 ms gives {2 s, 500000 us}. A zero timeval on
// SO_SNDTIMEO or SO_RCVTIMEO means no time-out at all.
timeval to_timeval(int ms) {
  ms = std::max(ms, 0);
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

// Clamped at 0 so that poll, once the deadline has passed, checks readiness once and returns at
// once instead of receiving a negative (infinite) wait.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

bool CUtilityTcp::SetBoxIdentity(std::string_view identity) {
  // Longer identities are rejected and the previous one stays in force. Atom names and
  // ApplyBoxLock's 64-byte log line are built from it: "Enter Lock " plus 31 characters is 42
  // characters.
  if (identity.size() > kMaxIdentity) return false;
  std::lock_guard lock(g_identity_mutex);
  g_identity = identity;
  return true;
}

std::string CUtilityTcp::BoxIdentity() {
  std::lock_guard lock(g_identity_mutex);
  return g_identity;
}

int CUtilityTcp::TcpListen(std::uint16_t port, FailureLog log) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock < 0) {
    sink(log)("CUtilityTcp::TcpListen==> Could not create socket\n");
    return kInvalidSocket;
  }
  int one = 1;
  // Address reuse lets a restarted process bind the port again while old connections are still in
  // TIME_WAIT.
  if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    sink(log)("CUtilityTcp::TcpListen==> Failure! setsockopt\n");
    close_socket(sock);
    return kInvalidSocket;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    sink(log)("CUtilityTcp::TcpListen==> Failure! bind\n");
    close_socket(sock);
    return kInvalidSocket;
  }
  if (::listen(sock, kListenBacklog) != 0) {
    sink(log)("CUtilityTcp::TcpListen==> Failure! listen\n");
    close_socket(sock);
    return kInvalidSocket;
  }
  return sock;
}

int CUtilityTcp::TcpAccept(int listen_socket, std::string* peer_text, std::uint32_t* peer_addr,
                           std::uint16_t* peer_port, FailureLog log, bool* accept_failed) {
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  int sock = ::accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
  // Set before any later step, so it is true only when accept4 itself failed; a peer dropped by
  // the later checks still leaves it false.
  if (accept_failed) *accept_failed = sock < 0;
  if (sock < 0) {
    sink(log)("CUtilityTcp::TcpAccept==> Failure! Accept: Error %d\n", errno);
    return kInvalidSocket;
  }
  int one = 1;
  // No-delay sends the small RFB handshake messages at once instead of holding them for
  // coalescing.
  if (::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    sink(log)("CUtilityTcp::TcpAccept==> Failure! setsockopt::err[%d]\n", errno);
    close_socket(sock);
    return kInvalidSocket;
  }
  char first;
  // Only -1 (error or closed peer) rejects the connection; a time-out (0) keeps the socket, so a
  // peer that sends nothing within the 100 ms is still accepted.
  if (TcpPeekTimed(sock, &first, 1, kAcceptPeekMs, log) == -1) {
    sink(log)("CUtilityTcp::TcpAccept==> Failure! TcpPeekTimed\n");
    close_socket(sock);
    return kInvalidSocket;
  }
  if (peer_addr) *peer_addr = peer.sin_addr.s_addr;
  if (peer_port) *peer_port = ntohs(peer.sin_port);
  if (peer_text) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    *peer_text = std::string(text).substr(0, kMaxPeerText);
  }
  return sock;
}

int CUtilityTcp::TcpPeekTimed(int sock, void* buffer, int count, int timeout_ms, FailureLog log) {
  // An invalid socket counts as a time-out, and an empty request is treated as already satisfied.
  if (sock < 0) return 0;
  if (count < 1) return 1;
  // A peek does not consume: wait until count bytes are there, within one time-out in all.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      sink(log)("CUtilityTcp::TcpPeekTimed==> Failure! (trecvn)select::err[%d]\n", errno);
      return -1;
    }
    if (ready == 0) return 0;
    // POLLHUP and POLLERR are let through so that the recv below reports a closed or broken peer
    // instead of the loop waiting it out.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) {
      sink(log)("CUtilityTcp::TcpPeekTimed==> Failure! (trecvn)select::bogus recv\n");
      return -1;
    }
    // MSG_DONTWAIT keeps the recv from blocking; it returns as many bytes as are queued, up to
    // count, without removing them. A return of 0 means the peer closed.
    ssize_t n = ::recv(sock, buffer, static_cast<std::size_t>(count), MSG_PEEK | MSG_DONTWAIT);
    if (n < 1) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      sink(log)("CUtilityTcp::TcpPeekTimed==> Failure! (trecvn)recv::err[%d]\n", n < 0 ? errno : 0);
      return -1;
    }
    if (n >= count) return 1;
    // Once fewer than count bytes are queued, poll reports readiness at once on every pass, so the
    // 1 ms sleep keeps the loop from spinning, and this check ends it at the deadline.
    if (Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int CUtilityTcp::WriteExact(int sock, const void* buffer, int count, int timeout_ms,
                            std::stop_token stop) {
  // The identity is read once, so a concurrent SetBoxIdentity cannot make this call add and delete
  // atoms of different names.
  const std::string identity = BoxIdentity();
  const std::string guard = send_guard_atom(identity);

  // Another writer of this engine is sending: give it a while, then go on regardless.
  for (int pauses = 0; atom_exists(guard) && pauses < kSendGuardPauses; ++pauses) {
    if (!pause_unless_stopped(kAtomPauseMs, stop)) return -1;
    base::debug_output("RE-ENTERANT LOCK");
  }
  // At the end the guard loses every copy, not just this call's.
  sys::global_add_atom(guard);

  timeval tv = to_timeval(timeout_ms);
  // A failure here is only traced; the send then runs with whatever time-out the socket already
  // had.
  if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    base::trace("CUtilityTcp::WriteExact==> Failure! setsockopt::err[%d]\n", errno);
  }

  // The bare identity holds the streaming server's replies back while we send; when we
  // take it, first let a read the server is serving end.
  bool took_lock = false;
  bool stopped = false;
  // When the identity atom already exists (for example held by ApplyBoxLock), this writer neither
  // takes nor later deletes it. It is counted as taken only when global_add_atom returns nonzero.
  if (!atom_exists(identity)) {
    took_lock = sys::global_add_atom(identity) != 0;
    if (took_lock) {
      const std::string read_lock = read_lock_atom(identity);
      // Up to 9 pauses of 50 ms (450 ms) for the streaming server's read lock to clear; when it
      // does not clear, the send proceeds regardless.
      for (int pauses = 0; atom_exists(read_lock) && pauses < kReadLockPauses; ++pauses) {
        if (!pause_unless_stopped(kAtomPauseMs, stop)) {
          stopped = true;
          break;
        }
      }
    }
  }

  int result = 1;
  if (stopped) {
    result = -1;
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // A zero or negative count sends nothing and reports success (1).
    int left = std::max(count, 0);
    while (left > 0) {
      // Cleared so that the trace of a send returning 0 shows 0 rather than an older errno.
      errno = 0;
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process. A send time-out from SO_SNDTIMEO shows up as -1.
      ssize_t n = ::send(sock, bytes, static_cast<std::size_t>(left), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 1) {
        base::trace("CUtilityTcp::WriteExact==> Failure! send::err[%d]\n", errno);
        result = static_cast<int>(n);
        break;
      }
      bytes += n;
      left -= static_cast<int>(n);
      // A partial send means the socket buffer is full, so the loop waits 1 ms before offering the
      // rest.
      if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Only one copy of the identity is removed, which leaves copies that ApplyBoxLock added for
  // ReleaseBoxLock.
  if (took_lock) delete_one_copy(identity);
  delete_every_copy(guard);
  return result;
}

int CUtilityTcp::ReadExact(int sock, void* buffer, int count, int timeout_ms) {
  // The receive time-out is set even for an empty read and stays on the socket for later reads.
  // When it expires, recv fails and the -1 is passed back.
  timeval tv = to_timeval(timeout_ms);
  if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    base::trace("CUtilityTcp::ReadExact==> Failure! setsockopt::err[%d]\n", errno);
  }
  // Nothing to read counts as success.
  if (count < 1) return 1;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int left = count;
  while (left > 0) {
    // Each recv may return fewer bytes than asked; the loop advances past them until left reaches
    // 0. A peer close (0) or error (-1) returns at once, and bytes already read are left in the
    // buffer.
    ssize_t n = ::recv(sock, bytes, static_cast<std::size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      base::trace("CUtilityTcp::ReadExact==> Failure! recv::err[%d]\n", n < 0 ? errno : 0);
      return static_cast<int>(n);
    }
    bytes += n;
    left -= static_cast<int>(n);
  }
  return 1;
}

int CUtilityTcp::TcpAuthorize(int sock, const ScreenFormat& screen, std::stop_token stop) {
  // One extra byte holds the terminator that snprintf writes; only kVersionLength bytes go on the
  // wire.
  char version[rfb::kVersionLength + 1];
  std::snprintf(version, sizeof version, rfb::kVersionFormat, rfb::kVersionMajor,
                rfb::kVersionMinor);
  // Step order follows RFB 3.3: ProtocolVersion, the client's version, the server-chosen security
  // type, ClientInit, then ServerInit. Every failed step returns 0 without saying which one, and
  // the socket stays open for the caller.
  if (WriteExact(sock, version, rfb::kVersionLength, kHandshakeTimeoutMs, stop) != 1) return 0;

  char client_version[rfb::kVersionLength];  // any version will do
  if (ReadExact(sock, client_version, sizeof client_version, kHandshakeTimeoutMs) != 1) return 0;

  // In 3.3 the server picks the security type alone, with no list to negotiate, so "none" is sent
  // straight after the client's version.
  auto security = rfb::encode_security(rfb::kSecurityNone);
  if (WriteExact(sock, security.data(), security.size(), kHandshakeTimeoutMs, stop) != 1) return 0;

  std::uint8_t shared_flag;  // ignored: there is only ever the one box
  if (ReadExact(sock, &shared_flag, rfb::kClientInitLength, kHandshakeTimeoutMs) != 1) return 0;

  rfb::ServerInit init;
  // Width and height come from the fixed screen constants; only the pixel format is taken from
  // screen.
  init.width = kScreenWidth;
  init.height = kScreenHeight;
  init.format = screen.format;
  // ServerInit carries only the name length; the name's bytes follow in the next write.
  init.name_length = static_cast<std::uint32_t>(rfb::kDesktopName.size());
  auto server_init = rfb::encode_server_init(init);
  if (WriteExact(sock, server_init.data(), server_init.size(), kHandshakeTimeoutMs, stop) != 1) {
    return 0;
  }
  if (WriteExact(sock, rfb::kDesktopName.data(), static_cast<int>(rfb::kDesktopName.size()),
                 kHandshakeTimeoutMs, stop) != 1) {
    return 0;
  }
  return 1;
}

int CUtilityTcp::ApplyBoxLock(std::stop_token stop) {
  // Bounded: the caller is the box's I/O thread, and a server that never comes (not
  // running, or another user's atom table) must not freeze the box's screen for good.
  for (int pauses = 0; !atom_exists(kServerMarker); ++pauses) {
    if (pauses == kServerMarkerPauses) {
      base::debug_output("CUtilityTcp::ApplyBoxLock==> Failure! no streaming server");
      return -1;
    }
    if (!pause_unless_stopped(kServerMarkerPauseMs, stop)) return -1;
  }
  const std::string identity = BoxIdentity();
  char line[64];
  std::snprintf(line, sizeof line, "Enter Lock %s", identity.c_str());
  base::debug_output(line);
  // Each call adds one more copy of the identity atom and returns the new count, for example 1 on
  // the first call and 2 on the second.
  int count = ++g_box_locks;
  sys::global_add_atom(identity);
  std::snprintf(line, sizeof line, "Lock called %d", count);
  base::debug_output(line);
  return count;
}

int CUtilityTcp::ReleaseBoxLock() {
  // Every copy goes at once and the count returns to 0, however many ApplyBoxLock calls came
  // before; always returns 0.
  delete_every_copy(BoxIdentity());
  g_box_locks = 0;
  return 0;
}

}  // namespace qbx::common
