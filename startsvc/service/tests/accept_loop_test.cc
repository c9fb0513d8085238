/*
 * Tests the broker's accept loop, accept_boxes, on real sockets and checks what it writes to the
 * debug log opened in SetUp. One test feeds it a socket that never listens, to show that failures
 * back off instead of spinning and that stop still ends the loop. The others connect over
 * loopback, where no neighbour entry exists, to show that a box is refused and closed without
 * launching a host, and that peers which close at once add no backoff delay before the next box.
 * The launch callback only counts its calls and closes the socket.
 */
#include "startsvc/service/accept_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "startsvc/core/broker_tcp.h"
#include "startsvc/core/log.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;
using namespace std::chrono_literals;
using testkit::read_file;

// Search resumes one past each match, so overlapping occurrences count too; the text need not be a
// whole line.
int count_lines(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class AcceptLoop : public ::testing::Test {
 protected:
  // Each test starts a fresh log in its own temp directory; the assertion aborts the test if the
  // log cannot be opened.
  void SetUp() override { ASSERT_EQ(dbglog_init(log_path_in(temp_.str()), Disposition::CreateAlways), 0); }
  void TearDown() override { dbglog_close(); }

  // Runs the loop on a thread for a while, then stops it; false when it did not stop.
  bool run_for(int listening, std::chrono::milliseconds how_long, std::atomic<int>& launched) {
    // Returns false before any loop starts when the event cannot be created; the event is the only
    // way the test stops the loop.
    auto stop = sys::Event::pollable();
    if (!stop) return false;
    auto done = std::async(std::launch::async, [&] {
      accept_boxes(listening, *stop, [&](const std::string&, std::uint16_t, const std::string&, int sock) {
        ++launched;
        ::close(sock);
      });
    });
    std::this_thread::sleep_for(how_long);
    stop->Set();
    // A loop still running 10 s after stop counts as not stopping.
    return done.wait_for(10s) == std::future_status::ready;
  }
  std::string log() const { return read_file(log_path_in(temp_.str())); }

  testkit::TempDir temp_;
  // TMPDIR and QBX_DEBUG_LOG point into the temp directory for the test's lifetime.
  ScopedEnv tmpdir_{"TMPDIR", temp_.str()};
  ScopedEnv debug_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
};

TEST_F(AcceptLoop, AFailingAcceptPausesInsteadOfSpinning) {
  // Never listening: every accept fails at once.
  int broken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::atomic<int> launched{0};
  ASSERT_TRUE(run_for(broken, 1s, launched)) << "stop ends the loop, pause or not";
  ::close(broken);
  std::string text = log();
  int failures = count_lines(text, "CQbxStart::ThreadServer==> Failure! TcpAccept\n");
  EXPECT_GE(failures, 2) << "it keeps trying";
  // Pauses of 10, 20, 40 ... ms leave room for about seven tries in a second.
  EXPECT_LE(failures, 12) << text;
  // Each loop failure pairs with exactly one failed accept line from the TCP utility.
  EXPECT_EQ(count_lines(text, "CUtilityTcp::TcpAccept==> Failure! Accept: Error "), failures);
  EXPECT_EQ(launched, 0);
}

TEST_F(AcceptLoop, ABoxWithoutANeighbourEntryIsRefused) {
  // Port 0 lets the system choose a free port, which getsockname reads back; the address is then
  // set to loopback.
  int listening = CUtilityTcp::TcpListen(0);
  ASSERT_GE(listening, 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&sa), &len);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::atomic<int> launched{0};
  auto stop = sys::Event::pollable();
  ASSERT_TRUE(stop.ok());
  auto done = std::async(std::launch::async, [&] {
    accept_boxes(listening, *stop, [&](const std::string&, std::uint16_t, const std::string&, int sock) {
      ++launched;
      ::close(sock);
    });
  });
  // Loopback has no neighbour table: the box is closed at once.
  int box = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(box, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The 10 s receive time-out keeps a hung loop from hanging the test; recv returning 0 means an
  // orderly close, not a time-out.
  timeval tv{10, 0};
  ::setsockopt(box, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  EXPECT_EQ(::recv(box, &byte, 1, 0), 0) << "the connection is closed";
  ::close(box);
  stop->Set();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  ::close(listening);
  EXPECT_EQ(launched, 0);
  // Exactly one refusal, and the box never gets as far as a New Client line.
  EXPECT_EQ(count_lines(log(), "CQbxStart::ThreadServer==> Failure! TcpGetMACFromIP\n"), 1);
  EXPECT_EQ(count_lines(log(), "New Client"), 0);
}

TEST_F(AcceptLoop, PeersThatLeaveAtOnceDoNotHoldTheNextBoxBack) {
  int listening = CUtilityTcp::TcpListen(0);
  ASSERT_GE(listening, 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&sa), &len);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<int> launched{0};
  auto stop = sys::Event::pollable();
  ASSERT_TRUE(stop.ok());
  auto done = std::async(std::launch::async, [&] {
    accept_boxes(listening, *stop, [&](const std::string&, std::uint16_t, const std::string&, int sock) {
      ++launched;
      ::close(sock);
    });
  });
  // Ten connections close during the first wait, as a hostile host's would.
  for (int i = 0; i < 10; ++i) {
    int gone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(gone, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::close(gone);
    // The 20 ms spacing lets each connection arrive and close on its own.
    std::this_thread::sleep_for(20ms);
  }
  // The next box is taken at once (and refused: loopback has no neighbour entry), not
  // after pauses that ten failed accept() calls would earn (more than 2 s in all).
  int box = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::connect(box, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{10, 0};
  ::setsockopt(box, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  EXPECT_EQ(::recv(box, &byte, 1, 0), 0);
  // Well under the more than 2 s of pauses that failed accepts would add.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
  ::close(box);
  stop->Set();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  ::close(listening);
  std::string text = log();
  // Peers that closed at once raised no accept error at all, so no pause was earned.
  EXPECT_EQ(count_lines(text, "CUtilityTcp::TcpAccept==> Failure! Accept: Error "), 0);
  EXPECT_EQ(count_lines(text, "CQbxStart::ThreadServer==> Failure! TcpGetMACFromIP\n"), 1);
}

}  // namespace
}  // namespace qbx::startsvc
