/*
 * Tests CUtilityTcp's listen, accept, peek, read and write helpers over loopback sockets, mostly
 * by their return codes. A failed listen or accept gives kInvalidSocket. Failure texts reach
 * capture_failure through the optional reporter argument and collect in g_failures, which SetUp
 * empties. Each test sets QBX_ATOMS and QBX_DEBUG_LOG to files in its own temporary folder,
 * because the writes take the box's atoms.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp/tests/loopback.h"
#include "common/tcp/utility_tcp.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::common {
namespace {

using testing::accepted_pair;
using testing::connect_loopback;
using testing::Fd;
using testing::Listener;

// Holds each reported failure line in order. Entries are compared whole, so the trailing newline
// the helpers add is part of each one.
std::vector<std::string> g_failures;

void capture_failure(const char* format, ...) {
  // vsnprintf cuts a longer message at 511 characters and always ends the buffer with a zero.
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  g_failures.emplace_back(line);
}

// Every test gets its own atom table: the writes take the box's atoms.
class Tcp : public ::testing::Test {
 protected:
  void SetUp() override {
    g_failures.clear();
  }
  testkit::TempDir temp_;
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (temp_.path() / "atoms").string()};
  testkit::ScopedEnv debug_log_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
};

// Resets the connection so the other end sees an error, not an orderly close.
void reset_connection(Fd& fd) {
  // Linger on with a zero time makes close send a reset instead of an orderly close.
  linger lg{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  fd.reset();
}

// True only when poll reports one ready descriptor within ms; a time-out gives 0 and an error -1.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST_F(Tcp, ListenKeepsABacklogOfTwo) {
  Listener l;
  ASSERT_GE(l.fd.get(), 0);
  // Nobody accepts: Linux completes backlog + 1 connections and drops the other SYNs.
  std::vector<Fd> clients;
  // Nonblocking connects only start, so the loop opens all six without waiting on any of them.
  for (int i = 0; i < 6; ++i) clients.push_back(connect_loopback(l.port, true));
  auto established = [&] {
    int n = 0;
    for (auto& c : clients) {
      pollfd p{c.get(), POLLOUT, 0};
      // POLLOUT marks a connect that completed; the others stay pending while their SYNs go
      // unanswered.
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) ++n;
    }
    return n;
  };
  // Worked: a backlog of two admits three connections. The wait lets three finish, and the check
  // then shows that no fourth got in.
  testkit::wait_until([&] { return established() >= kListenBacklog + 1; }, std::chrono::seconds(10));
  EXPECT_EQ(established(), kListenBacklog + 1);
}

TEST_F(Tcp, ListenOnATakenPortFailsAtBind) {
  Listener l;
  ASSERT_GE(l.fd.get(), 0);
  // The listener above still holds the port, so a second listen on it fails and reports bind.
  EXPECT_EQ(CUtilityTcp::TcpListen(l.port, capture_failure), kInvalidSocket);
  EXPECT_EQ(g_failures, std::vector<std::string>{"CUtilityTcp::TcpListen==> Failure! bind\n"});
}

TEST_F(Tcp, AcceptsASilentBoxAndReportsThePeer) {
  Listener l;
  Fd client = connect_loopback(l.port);
  std::string text;
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  Fd server(CUtilityTcp::TcpAccept(l.fd.get(), &text, &addr, &port, capture_failure));
  ASSERT_GE(server.get(), 0);
  EXPECT_TRUE(g_failures.empty());
  EXPECT_EQ(text, "127.0.0.1");
  EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(port, testing::local_port(client.get()));
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ::getsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(nodelay, 1);
  EXPECT_TRUE(::fcntl(server.get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(Tcp, AcceptLeavesAnEarlyByteUnread) {
  Listener l;
  Fd client = connect_loopback(l.port);
  ASSERT_EQ(::send(client.get(), "K", 1, 0), 1);
  Fd server(CUtilityTcp::TcpAccept(l.fd.get()));
  ASSERT_GE(server.get(), 0);
  char c = 0;
  EXPECT_EQ(CUtilityTcp::ReadExact(server.get(), &c, 1, 1000), 1);
  EXPECT_EQ(c, 'K');
}

TEST_F(Tcp, AcceptFailures) {
  {
    Listener l;
    Fd client = connect_loopback(l.port);
    // The 50 ms sleep lets the reset reach the queued connection before accept. TcpAccept then
    // takes it, and its peek fails, giving two reported lines.
    reset_connection(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CUtilityTcp::TcpAccept(l.fd.get(), nullptr, nullptr, nullptr, capture_failure),
              kInvalidSocket);
    ASSERT_EQ(g_failures.size(), 2u);
    EXPECT_EQ(g_failures[0].rfind("CUtilityTcp::TcpPeekTimed==> Failure! (trecvn)recv::err[", 0), 0u);
    EXPECT_EQ(g_failures[1], "CUtilityTcp::TcpAccept==> Failure! TcpPeekTimed\n");
  }
  g_failures.clear();
  // A socket never put to listen makes accept fail with EINVAL, which is reported with its number.
  Fd not_listening(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(CUtilityTcp::TcpAccept(not_listening.get(), nullptr, nullptr, nullptr, capture_failure),
            kInvalidSocket);
  ASSERT_EQ(g_failures.size(), 1u);
  EXPECT_EQ(g_failures[0], "CUtilityTcp::TcpAccept==> Failure! Accept: Error " +
                               std::to_string(EINVAL) + "\n");
}

TEST_F(Tcp, PeekTimed) {
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  char buf[4] = {};
  // An invalid descriptor gives 0, and a count of 0 gives 1 without waiting.
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(-1, buf, 1, 10), 0);
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(p.server.get(), buf, 0, 10), 1);
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(p.server.get(), buf, 1, 50), 0);  // nothing yet

  ASSERT_EQ(::send(p.client.get(), "ab", 2, 0), 2);
  ASSERT_TRUE(wait_readable(p.server.get(), 1000));
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(p.server.get(), buf, 2, 100), 1);
  EXPECT_EQ(std::string(buf, 2), "ab");
  // Two bytes are not four, however often they are peeked.
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(p.server.get(), buf, 4, 100), 0);
  EXPECT_EQ(CUtilityTcp::ReadExact(p.server.get(), buf, 2, 100), 1);  // still all there

  p.client.reset();
  // After the client closes, the peek sees end of stream and returns -1.
  EXPECT_EQ(CUtilityTcp::TcpPeekTimed(p.server.get(), buf, 1, 1000), -1);
}

TEST_F(Tcp, ReadExact) {
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  char buf[6] = {};
  EXPECT_EQ(CUtilityTcp::ReadExact(p.server.get(), buf, 0, 10), 1);
  EXPECT_EQ(CUtilityTcp::ReadExact(p.server.get(), buf, 1, 100), -1);  // time-out

  auto writer = std::async(std::launch::async, [&] {
    ::send(p.client.get(), "abc", 3, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(p.client.get(), "def", 3, 0);
  });
  // The 50 ms gap makes the six bytes arrive in two parts, which ReadExact joins within its 2000
  // ms.
  EXPECT_EQ(CUtilityTcp::ReadExact(p.server.get(), buf, 6, 2000), 1);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  writer.get();

  // The socket stays usable after a time-out; a close is 0.
  ::send(p.client.get(), "x", 1, 0);
  p.client.reset();
  // One byte is there, then the close, so asking for two gives 0.
  EXPECT_EQ(CUtilityTcp::ReadExact(p.server.get(), buf, 2, 1000), 0);
}

TEST_F(Tcp, WriteExactSendsEverything) {
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  // 4 MiB is larger than loopback socket buffers usually hold, so the write needs the reader
  // draining alongside it.
  std::vector<std::uint8_t> data(4 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> got(data.size());
    int r = CUtilityTcp::ReadExact(p.client.get(), got.data(), static_cast<int>(got.size()), 10000);
    return r == 1 && got == data;
  });
  EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), data.data(), static_cast<int>(data.size()), 10000), 1);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), nullptr, 0, 100), 1);
}

TEST_F(Tcp, WriteExactFailures) {
  {
    // The box stops reading: the send time-out ends the call, the socket stays open.
    auto p = accepted_pair();
    // With nobody reading, 64 MiB fills the buffers, so the write runs out its 200 ms and gives
    // -1.
    std::vector<std::uint8_t> data(64 << 20);
    EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), data.data(), static_cast<int>(data.size()), 200), -1);
    // F_GETFD succeeding shows the descriptor is still open.
    EXPECT_NE(::fcntl(p.server.get(), F_GETFD), -1);
  }
  {
    auto p = accepted_pair();
    // Once the reset arrives the server side is readable, and the write then meets the broken
    // connection and gives -1.
    reset_connection(p.client);
    ASSERT_TRUE(wait_readable(p.server.get(), 1000));
    char data[16] = {};
    EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), data, sizeof data, 200), -1);
  }
}

}  // namespace
}  // namespace qbx::common
