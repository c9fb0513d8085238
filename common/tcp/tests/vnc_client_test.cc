// The handshake against a real VNC viewer that speaks RFB 3.3 (vncsnapshot, headless).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <future>
#include <string>

#include "common/tcp/tests/loopback.h"
#include "common/tcp/utility_tcp.h"
#include "platform/sys/process.h"
#include "testkit/program_folder.h"

namespace qbx::common {
namespace {

using namespace std::chrono_literals;
using testing::Fd;
using testing::Listener;

constexpr char kViewer[] = "/usr/bin/vncsnapshot";

struct Seen {
  int handshake = -2;
  int next_type = -1;  // type of the viewer's first message after the handshake
};

TEST(VncViewer, CompletesTheHandshake) {
  ASSERT_EQ(::access(kViewer, X_OK), 0) << kViewer << " missing (Debian package vncsnapshot)";
  testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  Listener listener;
  ASSERT_GE(listener.fd.get(), 0);

  auto server = std::async(std::launch::async, [&] {
    Seen seen;
    Fd sock(CUtilityTcp::TcpAccept(listener.fd.get()));
    if (sock.get() < 0) return seen;
    ScreenFormat screen{nullptr, kScreenWidth, kScreenHeight, kScreenPixelFormat};
    seen.handshake = CUtilityTcp::TcpAuthorize(sock.get(), screen);
    std::uint8_t type = 0xFF;
    if (seen.handshake == 1 && CUtilityTcp::ReadExact(sock.get(), &type, 1, 5000) == 1) {
      seen.next_type = type;
    }
    return seen;  // closing here makes the viewer give up, which is fine
  });

  sys::SpawnOptions options;
  options.program = kViewer;
  options.args = {"-quiet", "127.0.0.1::" + std::to_string(listener.port),
                  (folder.work() / "shot.jpg").string()};
  auto viewer = sys::Process::spawn(options);
  ASSERT_TRUE(viewer.ok()) << viewer.error().message;

  ASSERT_EQ(server.wait_for(20s), std::future_status::ready);
  Seen seen = server.get();
  EXPECT_EQ(seen.handshake, 1);
  // SetPixelFormat (0) or SetEncodings (2): the viewer took our ServerInit and went on.
  EXPECT_TRUE(seen.next_type == 0 || seen.next_type == 2) << seen.next_type;
  if (viewer->wait(10000) != sys::WaitResult::Signaled) {
    viewer->signal(SIGKILL);
    viewer->wait(5000);
  }
}

}  // namespace
}  // namespace qbx::common
