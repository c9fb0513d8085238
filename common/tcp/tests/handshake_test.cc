/*
 * Drives CUtilityTcp's server side of the RFB 3.3 handshake over loopback. One case uses the
 * box-side client to check the exact bytes the server sends. The other cases use a raw socket that
 * stops at different points, and expect TcpAuthorize to return 0 within its own time-outs. Each
 * test sets QBX_ATOMS and QBX_DEBUG_LOG to files in its own temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "common/tcp/tests/loopback.h"
#include "common/tcp/utility_tcp.h"
#include "outside/standins/box/rfb.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using testing::connect_loopback;
using testing::Fd;
using testing::Listener;

class Handshake : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_.width = kScreenWidth;
    screen_.height = kScreenHeight;
    screen_.format = kScreenPixelFormat;
  }

  // Accepts one connection and runs the handshake on it.
  std::future<int> serve() {
    // The handshake runs on its own thread so the test thread can play the client; -2 keeps an
    // accept failure apart from TcpAuthorize's results.
    return std::async(std::launch::async, [this] {
      Fd sock(CUtilityTcp::TcpAccept(listener_.fd.get()));
      if (sock.get() < 0) return -2;
      return CUtilityTcp::TcpAuthorize(sock.get(), screen_);
    });
  }

  testkit::TempDir temp_;
  // Members are built in declaration order, so temp_ exists before its path is used for the two
  // variables.
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (temp_.path() / "atoms").string()};
  testkit::ScopedEnv debug_log_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
  Listener listener_;
  ScreenFormat screen_;
};

std::vector<std::uint8_t> expected_server_bytes() {
  std::string version = "RFB 003.003\n";
  std::vector<std::uint8_t> b(version.begin(), version.end());
  // Worked: 0x02D0 is 720 and 0x0240 is 576. Then come 0x18 (24) for bits per pixel and for depth,
  // two zero flags, maxima 7, 7 and 3, shifts 0, 3 and 6, and three padding zeros. Last is the
  // name length 10, the ten bytes of rfbwindows.
  std::vector<std::uint8_t> rest{0x00, 0x00, 0x00, 0x01,  // security: none
                                 0x02, 0xD0, 0x02, 0x40, 0x18, 0x18, 0x00, 0x00,
                                 0x00, 0x07, 0x00, 0x07, 0x00, 0x03, 0x00, 0x03,
                                 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A};
  b.insert(b.end(), rest.begin(), rest.end());
  std::string name = "rfbwindows";
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST_F(Handshake, BoxClientGetsTheExactBytes) {
  auto server = serve();
  auto conn = box::Connection::connect("127.0.0.1", listener_.port, 5000);
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  auto answer = box::rfb_handshake(*conn, 5000);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->received, expected_server_bytes());
  EXPECT_EQ(server.get(), 1);
}

TEST_F(Handshake, FailsWhenTheClientMisbehaves) {
  struct Case {
    const char* what;
    int read_before_close;      // bytes the client reads before it closes; -1: stays silent
    std::string client_sends;   // sent right after connecting
  } cases[] = {
      {"closes after reading the version", 12, ""},
      {"closes after its version", 16, "RFB 003.003\n"},
      {"never answers", -1, ""},
      {"sends its version, then nothing", -1, "RFB 003.008\n"},
  };
  for (const auto& c : cases) {
    auto server = serve();
    Fd client = connect_loopback(listener_.port);
    ASSERT_GE(client.get(), 0);
    if (!c.client_sends.empty()) ::send(client.get(), c.client_sends.data(), c.client_sends.size(), 0);
    // A case with a read count takes exactly that many server bytes and then closes: 12 is the
    // version alone, 16 is the version plus the security word.
    if (c.read_before_close >= 0) {
      std::vector<char> buf(static_cast<std::size_t>(c.read_before_close));
      ASSERT_EQ(CUtilityTcp::ReadExact(client.get(), buf.data(), c.read_before_close, 5000), 1) << c.what;
      client.reset();
    }
    // A silent client costs the handshake's own time-outs, no more.
    ASSERT_EQ(server.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
    EXPECT_EQ(server.get(), 0) << c.what;
  }
}

}  // namespace
}  // namespace qbx::common
