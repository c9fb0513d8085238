// The installed program "box" against the UI connection's handshake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "common/tcp/utility_tcp.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"

namespace qbx::box {
namespace {

using namespace std::chrono_literals;
using common::CUtilityTcp;

// The listener was opened on port 0, so the kernel chose its port; getsockname reports that port
// for the box's --port argument.
std::uint16_t port_of(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

TEST(BoxProgram, RfbPrintsTheServersAnswer) {
  testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  int listener = CUtilityTcp::TcpListen(0);
  ASSERT_GE(listener, 0);
  // The server side runs on its own thread so that it can accept while the box program runs; it
  // returns -2 when accept fails, else TcpAuthorize's result.
  auto server = std::async(std::launch::async, [listener] {
    int sock = CUtilityTcp::TcpAccept(listener);
    if (sock < 0) return -2;
    common::ScreenFormat screen{nullptr, common::kScreenWidth, common::kScreenHeight,
                                common::kScreenPixelFormat};
    int r = CUtilityTcp::TcpAuthorize(sock, screen);
    ::close(sock);
    return r;
  });

  testkit::StartOptions options;
  // The global options --server and --port come before the subcommand rfb.
  options.args = {"--server", "127.0.0.1", "--port", std::to_string(port_of(listener)), "rfb"};
  testkit::RunningProgram box(folder, "box", options);
  auto code = box.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << box.err();
  ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(server.get(), 1);
  // The version line shows the server's newline as the two characters \n; the bytes line is the
  // hex of everything received, in order.
  EXPECT_EQ(box.out(),
            "version: RFB 003.003\\n\n"
            "security: 1\n"
            "size: 720x576\n"
            "pixel-format: bpp=24 depth=24 big-endian=0 true-colour=0 max=7,7,3 shift=0,3,6\n"
            "name: rfbwindows\n"
            "bytes: 524642203030332E3030330A00000001"
            "02D00240181800000007000700030003060000000000000A"
            "72666277696E646F7773\n");
  ::close(listener);
}

TEST(BoxProgram, UsageAndRefusals) {
  testkit::ProgramFolder folder;
  // says and complains default to empty, and finding an empty string always succeeds, so such a
  // case checks only the exit code.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says = {};  // on standard output
    std::string complains = {};  // on standard error
  } cases[] = {
      {{"rfb"}, 2},                                    // no server
      {{"--server", "127.0.0.1", "nosuch"}, 2},
      {{"--server", "127.0.0.1", "--port", "0", "rfb"}, 2},
      {{"--server", "not-an-address", "rfb"}, 1},
      // An option it does not know is named as such, with the usage, wherever it stands.
      {{"--bogus"}, 2, "", "box: unknown option --bogus\nusage: box --server ADDR"},
      {{"--server", "127.0.0.1", "--bogus", "rfb"}, 2, "", "box: unknown option --bogus\nusage: box --server ADDR"},
      {{"--server"}, 2, "", "box: --server needs a value\n"},
      // A subcommand's help needs no server.
      {{"ui", "--help"}, 0, "box --server ADDR [--port N] ui [ARGS]\n"},
      {{"--server", "127.0.0.1", "play", "-h"}, 0, "plays the PC's file PATH"},
  };
  for (const auto& c : cases) {
    testkit::StartOptions options;
    options.args = c.args;
    // Each case starts a fresh box process in the same folder.
    testkit::RunningProgram box(folder, "box", options);
    auto code = box.wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    // The last argument identifies the failing case in the message.
    EXPECT_EQ(*code, c.code) << c.args.back();
    EXPECT_NE(box.out().find(c.says), std::string::npos) << box.out();
    EXPECT_NE(box.err().find(c.complains), std::string::npos) << box.err();
  }
}

}  // namespace
}  // namespace qbx::box
