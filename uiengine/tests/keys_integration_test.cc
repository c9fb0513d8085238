// The box's keys through the whole road: QbxStart accepts the box and starts the real UI
// host with the pages; the box's remote walks to an item and plays it from zelsms. Also
// how a box that goes quiet or away ends, and a host whose streaming server never came.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "testkit/media_tools.h"
#include "testkit/server_ports.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using road::Clock;

// Two items; ENTER on one plays its file through the engine.
std::string ItemsPage(const std::string& clip) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Items</title><script src="qbx.js"></script></head><body>
<div class="items" id="items">
  <div class="item" tabindex="0" id="FIRST" data-path="/nothing/here.mpg">First</div>
  <div class="item" tabindex="0" id="CLIP" data-path=")" +
         clip + R"(">Clip</div>
</div>
<script>
qbx.activate = function (e) { qbx.call("DLLSendCommand", [1, e.getAttribute("data-path")]); };
qbx.back = function () {};
document.getElementById("FIRST").focus();
</script></body></html>
)";
}

class KeysTest : public road::BoxRoadTest {
 protected:
  KeysTest() : BoxRoadTest("keys", 79) {}
  void SetUp() override {
    BoxRoadTest::SetUp();
    if (IsSkipped()) return;
    clip_ = (folder_.work() / "clip.mpg").string();
    ASSERT_TRUE(testkit::make_mpeg2_clip(clip_, 2));
    std::ofstream(folder_.path("menu.htm")) << ItemsPage(clip_);
  }

  std::string clip_;
};

TEST_F(KeysTest, TheRemoteWalksToAnItemAndPlaysIt) {
  StartBroker();
  auto ports = testkit::ServerPorts::pick();
  testkit::write_file(folder_.path("settings.dat"), ports.settings());
  testkit::StartOptions o;
  o.netns = ns_.name();
  testkit::RunningProgram zelsms(folder_, "zelsms", o);
  ASSERT_TRUE(testkit::wait_for_port(zelsms.pid(), true, ports.stream, 10s)) << zelsms.err();
  // The page needs the web engine first: the keys wait for it.
  auto box = Box({"--keys", "19,13", "--key-delay", "12000", "--seconds", "40", "--stream-port",
                  std::to_string(ports.stream)},
                 box_ns_, ServerAddress());
  EXPECT_TRUE(testkit::wait_until([&] { return road::StreamedFromStart(box->out(), clip_); }, 60s)) << box->out() << "\n" << Log();
  EXPECT_NE(box->out().find("FILE 1 1 " + clip_), std::string::npos) << box->out();
  EXPECT_NE(Log().find("KEY PRESSED =19 S=1 D=0"), std::string::npos);
}

TEST_F(KeysTest, ABoxThatStopsHeartbeatingIsDroppedAfterAboutThreeSeconds) {
  StartBroker();
  auto box = Box({"--silent", "--no-request", "--seconds", "60"}, box_ns_, ServerAddress());
  ASSERT_TRUE(testkit::wait_until([&] { return box->out().find("COMMAND 10 32\nCOMMAND 10 32") != std::string::npos; }, 60s))
      << box->out() << Log();
  const auto answered = Clock::now();
  auto code = box->wait_exit(30s);
  ASSERT_TRUE(code.has_value());
  const auto after = Clock::now() - answered;
  EXPECT_NE(box->out().find("CLOSED"), std::string::npos);
  EXPECT_GT(after, 2500ms);
  EXPECT_LT(after, 15s);
  EXPECT_TRUE(testkit::wait_until([&] { return Log().find("QbxMedia: event 0 4") != std::string::npos; }, 10s)) << Log();
}

TEST_F(KeysTest, AClosedBoxIsReportedAfterAboutAMinute) {
  StartBroker();
  auto box = Box({"--frames", "1", "--seconds", "60"}, box_ns_, ServerAddress());  // leaves after its first screen
  // A loaded machine may bring no screen before the box's own limits end it: 30 s for the
  // greeting, then 60 s of session. Either way the host has met it and sees it leave.
  ASSERT_TRUE(box->wait_exit(150s).has_value()) << box->out() << box->err() << Log();
  ASSERT_TRUE(road::Contains(box->out(), "CONNECTED")) << box->out() << box->err() << Log();
  const auto closed = Clock::now();
  ASSERT_TRUE(testkit::wait_until([&] { return Log().find("QbxMedia: event 0 4") != std::string::npos; }, 120s)) << Log();
  const auto after = Clock::now() - closed;
  EXPECT_GT(after, 50s);
  EXPECT_LT(after, 90s);
}

TEST_F(KeysTest, WithoutZelsmsTheHostEndsWithZeroAfterAboutEightSeconds) {
  // The host alone, its engine listening itself, so that its exit code is ours to see.
  const auto work = folder_.work() / "00-0A-0B-FF-10-07";
  std::filesystem::create_directories(work);
  testkit::StartOptions o;
  o.netns = ns_.name();
  o.args = {"Dir=" + work.string(), "/invisible"};
  testkit::RunningProgram host(folder_, "QbxMedia", o);
  std::unique_ptr<testkit::RunningProgram> box;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        if (!testkit::wait_for_port(host.pid(), true, 5906, 100ms)) return false;
        box = Box({"--keys", "19,13", "--key-delay", "12000", "--seconds", "60"}, ns_, "127.0.0.1");
        return true;
      },
      30s));
  ASSERT_TRUE(testkit::wait_until([&] { return Log().find("export DLLSendCommand") != std::string::npos; }, 60s)) << Log();
  const auto asked = Clock::now();
  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << Log();
  EXPECT_EQ(*code, 0);
  const auto after = Clock::now() - asked;
  EXPECT_GT(after, 7s);
  EXPECT_LT(after, 15s);
  EXPECT_NE(Log().find("!!! FATAL ERROR !, CAN'T FIND ZEL SMS SERVER !!!"), std::string::npos);
  EXPECT_EQ(box->out().find("FILE 1"), std::string::npos) << box->out();
}

}  // namespace
}  // namespace qbx::uiengine
