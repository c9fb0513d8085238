/*
 * Tests the box's RFB client handshake against a loopback server that plays a fixed script of
 * sends and reads on one accepted connection. ScriptedServer listens on a free port. play() runs
 * the script on its own thread and returns, in a future, every byte the client sent.
 * handshake_with connects to that port and runs rfb_handshake. play() is started before the
 * handshake, which then waits for the script's first bytes. One test checks a full exchange and
 * the decoded answer; the other runs servers that refuse or misbehave, and each must fail with a
 * message naming the cause.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "outside/standins/box/rfb.h"

namespace qbx::box {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters of s as bytes, with no terminating zero.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes the left side by value and appends the right side, so expected messages can be written as
// sums of their parts.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A server that plays a fixed script on one connection: each step sends some bytes, then
// reads a number of bytes (0: none; -1: close the connection here).
struct Step {
  // Sent first, and only if not empty.
  Bytes send;
  // Bytes to read after sending, one at a time; a negative value closes the connection without
  // reading.
  int read = 0;
};

class ScriptedServer {
 public:
  ScriptedServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Port 0 in the zeroed address lets the kernel pick a free loopback port, and getsockname
    // reads it back for port().
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      // The failure is recorded but construction goes on, so the test fails rather than stopping
      // here.
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(sa.sin_port);
  }
  ~ScriptedServer() { ::close(listen_); }
  std::uint16_t port() const { return port_; }

  // Plays the script on the next connection; what the client sent, in order.
  std::future<Bytes> play(std::vector<Step> script) {
    // The script is copied into the task, so the caller's vector may go away; the task starts on
    // its own thread at once.
    return std::async(std::launch::async, [this, script] {
      Bytes got;
      int s = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) return got;
      // A five-second receive timeout ends the reads when a client sends less than the script
      // expects, so the future can still complete.
      timeval tv{5, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (const auto& step : script) {
        if (!step.send.empty()) ::send(s, step.send.data(), step.send.size(), MSG_NOSIGNAL);
        if (step.read < 0) break;
        // A short or failed receive ends only this step's reads; later steps still send.
        for (int i = 0; i < step.read; ++i) {
          std::uint8_t b;
          if (::recv(s, &b, 1, 0) != 1) break;
          got.push_back(b);
        }
      }
      ::close(s);
      return got;
    });
  }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
};

// The fixed ServerInit body sent after the security type; each script appends the name's bytes to
// it.
const Bytes kServerInit{0x02, 0xD0, 0x02, 0x40, 0x18, 0x18, 0x00, 0x00, 0x00, 0x07, 0x00, 0x07,
                        0x00, 0x03, 0x00, 0x03, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A};

// A connection error is returned as the handshake's own error, so callers check one Result.
Result<RfbServerAnswer> handshake_with(ScriptedServer& server) {
  auto conn = Connection::connect("127.0.0.1", server.port(), 5000);
  if (!conn) return conn.error();
  return rfb_handshake(*conn, 5000);
}

TEST(BoxRfbClient, SpeaksVersion33AndDecodesServerInit) {
  ScriptedServer server;
  Bytes from_server = bytes("RFB 003.003\n") + Bytes{0, 0, 0, 1} + kServerInit + bytes("rfbwindows");
  // Script: send the version and read the client's 12-byte reply; send security type 1 and read
  // the one-byte ClientInit; then send ServerInit and the name, reading nothing.
  auto sent = server.play({{bytes("RFB 003.003\n"), 12}, {Bytes{0, 0, 0, 1}, 1},
                           {kServerInit + bytes("rfbwindows"), 0}});
  auto answer = handshake_with(server);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(sent.get(), bytes("RFB 003.003\n") + Bytes{1});  // version, then shared ClientInit
  const auto& a = answer.value();
  // received holds every byte the server sent, in order.
  EXPECT_EQ(a.received, from_server);
  EXPECT_EQ(a.version, "RFB 003.003\n");
  EXPECT_EQ(a.security_type, 1u);
  EXPECT_EQ(a.init.width, 720);
  EXPECT_EQ(a.init.height, 576);
  EXPECT_EQ(a.init.format.bits_per_pixel, 24);
  EXPECT_EQ(a.init.format.blue_max, 3);
  EXPECT_EQ(a.init.format.blue_shift, 6);
  EXPECT_EQ(a.name, "rfbwindows");
}

TEST(BoxRfbClient, RefusesBadAnswers) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    const char* message_part;
  } cases[] = {
      {"not RFB", {{bytes("HTTP/1.1 200"), -1}}, "not an RFB server"},
      {"closed after version", {{bytes("RFB 003.003\n"), 12}, {{}, -1}}, "closed"},
      {"refusal with reason",
       {{bytes("RFB 003.003\n"), 12}, {Bytes{0, 0, 0, 0, 0, 0, 0, 4} + bytes("busy"), 0}},
       "busy"},
      {"VNC authentication", {{bytes("RFB 003.003\n"), 12}, {Bytes{0, 0, 0, 2}, 0}}, "security type 2"},
      {"huge name",
       {{bytes("RFB 003.003\n"), 12},
        {Bytes{0, 0, 0, 1}, 1},
        {Bytes(kServerInit.begin(), kServerInit.end() - 4) + Bytes{0x7F, 0xFF, 0xFF, 0xFF}, 0}},
       "too long"},
  };
  // Each case gets its own server and port, so a failed case leaves nothing behind for the next.
  for (const auto& c : cases) {
    ScriptedServer server;
    auto done = server.play(c.script);
    auto answer = handshake_with(server);
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_NE(answer.error().message.find(c.message_part), std::string::npos)
        << c.what << ": " << answer.error().message;
    // Waits for the script to finish before the iteration ends and the server's listening socket
    // is closed.
    done.get();
  }
}

}  // namespace
}  // namespace qbx::box
