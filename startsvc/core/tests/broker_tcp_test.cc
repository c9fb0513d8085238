/*
 * Tests the broker's TCP listen, accept and MAC look-up against loopback sockets. For each test
 * the log is opened fresh in a temporary folder so its content can be checked: calls that succeed
 * must leave it empty, and failures must appear in it with their messages.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "startsvc/core/broker_tcp.h"
#include "startsvc/core/log.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;

class BrokerTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateAlways gives each test an empty log, and stderr is captured only after init succeeds,
    // so the console copy of each line stays out of the test output.
    ASSERT_EQ(dbglog_init(log_path_in(temp_.str()), Disposition::CreateAlways), 0);
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    ::testing::internal::GetCapturedStderr();
    dbglog_close();
  }
  std::string log() const { return testkit::read_file(log_path_in(temp_.str())); }

  testkit::TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.str()};  // the log's named mutex lives below it
  ScopedEnv debug_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
};

// Reads back the port the kernel gave a socket that was bound to port 0.
std::uint16_t port_of(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

TEST_F(BrokerTcp, AcceptsABoxThatWaitsForTheServer) {
  // Port 0 lets the kernel pick a free port, which is then read back with port_of.
  int listener = CUtilityTcp::TcpListen(0);
  ASSERT_GE(listener, 0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port_of(listener));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::string text;
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  int sock = CUtilityTcp::TcpAccept(listener, &text, &addr, &port);
  EXPECT_GE(sock, 0);
  EXPECT_EQ(text, "127.0.0.1");
  EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(port, port_of(client));
  EXPECT_EQ(log(), "");
  ::close(sock);
  ::close(client);
  ::close(listener);
}

TEST_F(BrokerTcp, FailuresGoToTheLog) {
  int listener = CUtilityTcp::TcpListen(0);
  ASSERT_GE(listener, 0);
  // Binding the port the first listener already holds has to fail, and the log has to record it.
  EXPECT_EQ(CUtilityTcp::TcpListen(port_of(listener)), -1);
  int not_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that never listens makes accept fail, and the errno it gets appears in the expected
  // line below.
  EXPECT_EQ(CUtilityTcp::TcpAccept(not_listening, nullptr, nullptr, nullptr), -1);
  std::string text = log();
  // The message ends in its own LF and LogMessage adds CR LF, which gives the LF CR LF ending
  // searched for.
  EXPECT_NE(text.find(" CUtilityTcp::TcpListen==> Failure! bind\n\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" CUtilityTcp::TcpAccept==> Failure! Accept: Error 22\n\r\n"), std::string::npos) << text;
  ::close(not_listening);
  ::close(listener);
}

TEST_F(BrokerTcp, NoMacForAnAddressOutsideTheTable) {
  std::string identity = "unchanged";
  // TEST-NET-1: never a neighbour of this machine.
  EXPECT_EQ(CUtilityTcp::TcpGetMACFromIP(inet_addr("192.0.2.77"), identity), 0);
  // A failed look-up leaves the identity as it was instead of clearing it.
  EXPECT_EQ(identity, "unchanged");
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace qbx::startsvc
