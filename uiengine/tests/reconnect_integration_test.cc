// A box that reconnects while its first UI host is still starting: QbxStart asks the old
// host to end and starts a new one beside it, in the same work folder. The old host,
// asked before its engine started, never starts it, so it clears nothing the new host's
// box has made meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>

#include "outside/standins/box/connection.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using road::Contains;

class ReconnectTest : public road::BoxRoadTest {
 protected:
  ReconnectTest() : BoxRoadTest("recon", 87) {}

  // The box's first connection, which it leaves without a word.
  Result<box::Connection> ConnectOnly() {
    return std::async(std::launch::async, [&]() -> Result<box::Connection> {
             int fd = ::open(("/run/netns/" + box_ns_.name()).c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return Error{errno, "setns"};
             ::close(fd);
             return box::Connection::connect(ServerAddress(), 5906, 60000);
           }).get();
  }
  // The first match's group in the debugger output, once there.
  std::string WaitForGroup(const std::string& pattern) {
    std::smatch m;
    const std::regex re(pattern);
    std::string log;
    testkit::wait_until([&] { return std::regex_search(log = Log(), m, re); }, 60s);
    return m.size() > 1 ? m[1].str() : std::string();
  }
  int Atom(const std::string& command, const std::string& name) {
    return testkit::run_to_end(folder_, "qbxatom", {command, name}, 10s).code;
  }
};

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(ReconnectTest, AnOldHostAskedToEndWhileStartingLeavesTheNewHostsFolderAndLocksAlone) {
  StartBroker();
  auto first = ConnectOnly();
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string pid_text = WaitForGroup("QbxMedia: pid (\\d+) command line");
  ASSERT_FALSE(pid_text.empty()) << Log();
  const pid_t old_host = std::stoi(pid_text);
  // Held once it takes SIGTERM itself, before its engine starts, as a slow start holds it.
  ASSERT_TRUE(testkit::wait_until([&] { return testkit::catches_signal(old_host, SIGTERM); }, 60s));
  ASSERT_EQ(::kill(old_host, SIGSTOP), 0);
  ASSERT_FALSE(Contains(Log(), "export DLLInitialize")) << "the old host started its engine before it was held";

  // The box again: the old host is asked to end, a new one serves the box.
  auto box = Box({"--seconds", "40"});
  ASSERT_TRUE(testkit::wait_until([&] { return Contains(Log(), "export DLLInitialize"); }, 60s)) << Log();
  const std::string identity = WaitForGroup("LaunchProcess==> Added:([0-9A-F-]{17}) ");
  ASSERT_EQ(identity.size(), 17u);
  // What the box does with its new host meanwhile: a listing in the work folder, a stream
  // opened that locks its keys.
  const auto listing = folder_.path("Users") / identity / "Temp" / "tmpitem_list.xml";
  testkit::write_file(listing, "<Root CurrentFolder=\"/media\"/>");
  ASSERT_EQ(Atom("add", "KK-" + identity), 0);

  ASSERT_EQ(::kill(old_host, SIGCONT), 0);
  ASSERT_TRUE(testkit::wait_until([&] { return Gone(old_host); }, 30s));
  const std::string log = Log();
  EXPECT_EQ(log.find("export DLLInitialize"), log.rfind("export DLLInitialize")) << "one engine started";
  EXPECT_TRUE(std::filesystem::exists(listing));
  EXPECT_EQ(Atom("find", "KK-" + identity), 0) << "the box's keys stay locked";
  EXPECT_TRUE(box->running()) << box->out();
  // The new host still runs: an exit reported is the old host's. Without one, the broker
  // killed it after its 3 s before it got as far as its engine.
  if (!Contains(log, "QbxMedia: exit ")) GTEST_SKIP() << "the old host was killed before it could start its engine";
  EXPECT_TRUE(Contains(log, "QbxMedia: asked to end before the engine started")) << log;
  EXPECT_TRUE(Contains(log, "QbxMedia: exit 0")) << log;
}

}  // namespace
}  // namespace qbx::uiengine
