#pragma once
// TCP helpers of the UI connection, shared by the UI engine and the broker: listen, accept
// with a timed first peek, exact timed reads and writes, the server side of the RFB 3.3
// handshake, and the box lock that keeps the engine's writes and the streaming server's
// replies to one box apart.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/tcp/screen_format.h"

namespace qbx::common {

constexpr int kInvalidSocket = -1;

constexpr int kListenBacklog = 2;
constexpr int kAcceptPeekMs = 100;       // the box waits for the server to speak first
constexpr int kHandshakeTimeoutMs = 2500;
constexpr int kAtomPauseMs = 50;
constexpr int kSendGuardPauses = 62;     // about 3.1 s for another writer to finish
constexpr int kReadLockPauses = 9;       // at most 450 ms for the server's read to end
constexpr int kServerMarkerPauseMs = 1000;
constexpr int kServerMarkerPauses = 5;  // a restarting streaming server is back well within 5 s
constexpr std::size_t kMaxIdentity = 31;
constexpr std::size_t kMaxPeerText = 29;  // dotted address, without the terminator

// printf-style sink for failure lines: the trace by default, the broker's log for the broker.
using FailureLog = void (*)(const char* format, ...);

class CUtilityTcp {
 public:
  // IPv4 stream socket on any local address, address reuse on; -1 on failure.
  static int TcpListen(std::uint16_t port, FailureLog log = nullptr);
  // The connected socket (no-delay, first byte peeked for up to 100 ms), or -1. The
  // outputs that are given receive the peer's dotted address, its address (network order)
  // and its port (host order).
  // accept_failed (when given) tells a failure of accept() itself, the listener's, from a
  // peer that left or broke its own connection.
  static int TcpAccept(int listen_socket, std::string* peer_text = nullptr,
                       std::uint32_t* peer_addr = nullptr, std::uint16_t* peer_port = nullptr,
                       FailureLog log = nullptr, bool* accept_failed = nullptr);
  // 1 when count bytes can be read, 0 on time-out or an invalid socket, -1 on error or a
  // closed peer. Nothing is consumed.
  static int TcpPeekTimed(int sock, void* buffer, int count, int timeout_ms,
                          FailureLog log = nullptr);
  // 1 when all was sent, else the failing send's result (0 or -1); -1 also when stop ended
  // a wait on the box lock (nothing is sent then).
  static int WriteExact(int sock, const void* buffer, int count, int timeout_ms,
                        std::stop_token stop = {});
  // 1 when all arrived, 0 when the peer closed, -1 on error or time-out.
  static int ReadExact(int sock, void* buffer, int count, int timeout_ms);
  // Server side of the RFB 3.3 handshake: 1 done, 0 failed.
  static int TcpAuthorize(int sock, const ScreenFormat& screen, std::stop_token stop = {});
  // Waits for the streaming server, then takes the box lock; the box-lock count, or -1
  // (nothing taken) when stop ended the wait or the server did not come within about 5 s.
  static int ApplyBoxLock(std::stop_token stop = {});
  static int ReleaseBoxLock();

  // The box identity that names the per-box atoms; false (unchanged) when too long.
  static bool SetBoxIdentity(std::string_view identity);
  static std::string BoxIdentity();
};

}  // namespace qbx::common
