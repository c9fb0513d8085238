// qbxnetwait in a namespace of its own: it answers as zelsms's start-up would (a link
// alone, or loopback's address alone, is nothing to serve on), and a wait ends as soon as
// an interface with an address comes, long before its limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/sys/process.h"
#include "testkit/netns.h"
#include "testkit/notify_socket.h"
#include "testkit/temp_dir.h"

namespace qbx::tools {
namespace {

using namespace std::chrono_literals;

TEST(QbxNetWait, EndsAsSoonAsAnInterfaceToServeOnComes) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root (network namespaces)";
  testkit::NetNs pc("netwait"), peer("netwaitpeer");
  pc.loopback_up();
  const std::string tool = QBXNETWAIT_PATH;
  EXPECT_EQ(pc.exec(tool + " 0"), 1);
  const std::string pc_if = "nwp" + std::to_string(::getpid() % 100000);
  testkit::veth_pair(&pc, pc_if, "", &peer, "nwq" + std::to_string(::getpid() % 100000), "");
  EXPECT_EQ(pc.exec(tool + " 0"), 1);

  sys::SpawnOptions s;
  s.program = "/usr/sbin/ip";
  s.args = {"netns", "exec", pc.name(), tool, "600"};
  auto waiting = sys::Process::spawn(s);
  ASSERT_TRUE(waiting) << waiting.error().message;
  ASSERT_EQ(pc.exec("ip addr add 10.213.97.1/24 dev " + pc_if), 0);
  // Bounded generously from the address's coming, far below the wait's own limit.
  const bool ended = waiting->wait(60'000) == sys::WaitResult::Signaled;
  if (!ended) {
    waiting->signal(SIGKILL);
    waiting->wait(sys::kInfinite);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(waiting->exit_code(), 0);
  EXPECT_EQ(pc.exec(tool + " 0"), 0);
}

// Beside zelsms under its unit: ready once it has looked (zelsms starts after that), so a
// zelsms that found no address is started again when one comes (3); one that found an
// address is left alone (0).
TEST(QbxNetWait, AfterNoneIsReadyOnceItLookedAndEndsWhenAnAddressComes) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root (network namespaces)";
  testkit::NetNs pc("netwaitnone"), peer("netwaitnonepeer");
  pc.loopback_up();
  const std::string pc_if = "nwn" + std::to_string(::getpid() % 100000);
  testkit::veth_pair(&pc, pc_if, "", &peer, "nwo" + std::to_string(::getpid() % 100000), "10.213.97.2/24");
  testkit::TempDir dir;
  testkit::NotifySocket notify(dir.path() / "notify");
  auto start = [&] {
    sys::SpawnOptions s;
    s.program = "/usr/sbin/ip";
    s.args = {"netns", "exec", pc.name(), QBXNETWAIT_PATH, "--after-none"};
    s.env_set = {{"NOTIFY_SOCKET", notify.path()}};
    auto p = sys::Process::spawn(s);
    if (!p) throw std::runtime_error(p.error().message);
    return std::move(p).value();
  };
  auto ends = [](sys::Process& p) {
    const bool ended = p.wait(60'000) == sys::WaitResult::Signaled;
    if (!ended) {
      p.signal(SIGKILL);
      p.wait(sys::kInfinite);
    }
    return ended;
  };

  auto waiting = start();
  ASSERT_NE(notify.wait_for("READY=1", 60s).find("READY=1"), std::string::npos);
  // A link without an address is nothing to serve on: it waits.
  EXPECT_EQ(waiting.wait(0), sys::WaitResult::Timeout);
  ASSERT_EQ(pc.exec("ip addr add 10.213.97.1/24 dev " + pc_if), 0);
  ASSERT_TRUE(ends(waiting));
  EXPECT_EQ(waiting.exit_code(), 3);

  auto looking = start();
  ASSERT_NE(notify.wait_for("READY=1|READY=1", 60s).find("READY=1|READY=1"), std::string::npos);
  ASSERT_TRUE(ends(looking));
  EXPECT_EQ(looking.exit_code(), 0);
}

TEST(QbxNetWait, RefusesWhatIsNoNumberOfSeconds) {
  const std::string tool = QBXNETWAIT_PATH;
  for (const char* args : {"", " -1", " 1x", " 86401", " 99999999999999999999", " 1 2", " --after-none 1", " --after"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(std::system((tool + args + " 2>/dev/null").c_str()), 2 << 8);
  }
}

}  // namespace
}  // namespace qbx::tools
