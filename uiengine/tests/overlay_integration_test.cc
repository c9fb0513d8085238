// The overlay as the box receives it: a display request from the box makes the engine
// draw the bar over the playing clip and send the frame, and the pack request brings the
// image pack osd.bin; QbxStart, zelsms and the real UI host run as on a PC.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "testkit/media_tools.h"
#include "testkit/server_ports.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using road::Contains;

constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Menu</title><script src="qbx.js"></script></head><body>
<div class="items"><div class="item" tabindex="0" id="NOTHING">Nothing</div></div>
<script>qbx.back = function () {};</script></body></html>
)";

class OverlayTest : public road::BoxRoadTest {
 protected:
  OverlayTest() : BoxRoadTest("osd", 83) {}
  void SetUp() override {
    BoxRoadTest::SetUp();
    if (IsSkipped()) return;
    std::ofstream(folder_.path("menu.htm")) << kPage;
    StartBroker();
    ports_ = testkit::ServerPorts::pick();
    testkit::write_file(folder_.path("settings.dat"), ports_.settings());
    testkit::StartOptions o;
    o.netns = ns_.name();
    zelsms_ = std::make_unique<testkit::RunningProgram>(folder_, "zelsms", o);
    ASSERT_TRUE(testkit::wait_for_port(zelsms_->pid(), true, ports_.stream, 10s)) << zelsms_->err();
  }
  // The box asks once the page is up: the request goes out with the first key.
  std::unique_ptr<testkit::RunningProgram> AskingBox(std::vector<std::string> extra) {
    std::vector<std::string> args{"--seconds", "40", "--stream-port", std::to_string(ports_.stream)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Box(args);
  }

  testkit::ServerPorts ports_;
  std::unique_ptr<testkit::RunningProgram> zelsms_;
};

TEST_F(OverlayTest, ThePackRequestBringsTheImagePack) {
  const std::string pack = (folder_.work() / "osd.bin").string();
  auto box = AskingBox({"--osd", "1", "OSDPACK.QBX", "--osd-file", pack});
  const std::regex arrived("OSD 1 (\\d+)");
  std::string out;
  std::smatch m;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        out = box->out();
        return std::regex_search(out, m, arrived);
      },
      60s))
      << box->out() << Log();
  const std::string bytes = testkit::read_file(pack);
  EXPECT_EQ(bytes.size(), std::stoul(m[1])) << box->out();
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), "hsqs");  // a squashfs image
  // It holds the drawn elements, one ".osd" image each.
  const std::string listing = testkit::capture_output({"/usr/bin/unsquashfs", "-l", pack});
  EXPECT_TRUE(Contains(listing, ".osd")) << listing;
}

TEST_F(OverlayTest, APlayingDisplayWithAPositionCoversTheBar) {
  const std::string clip = (folder_.work() / "clip.mpg").string();
  ASSERT_TRUE(testkit::make_mpeg2_clip(clip, 4));
  // The display shows the progress of a played file: ENTER plays the clip first.
  std::ofstream(folder_.path("menu.htm")) << R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Play</title><script src="qbx.js"></script></head><body>
<div class="items"><div class="item" tabindex="0" id="CLIP">Clip</div></div>
<script>
qbx.activate = function () { qbx.call("DLLSendCommand", [1, ")" + clip + R"("]); };
qbx.back = function () {};
document.getElementById("CLIP").focus();
</script></body></html>
)";
  auto box = AskingBox({"--keys", "13", "--key-delay", "12000", "--osd", "1", clip, "--position", "50000"});
  // A frame of the overlay: its coverage is the bar, a band across the lower screen.
  const std::regex covered("ALPHA (\\d+) (\\d+) (\\d+) (\\d+) (\\d+)");
  std::string out;
  std::smatch m;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        out = box->out();
        return std::regex_search(out, m, covered);
      },
      60s))
      << box->out() << Log();
  const int left = std::stoi(m[2]), top = std::stoi(m[3]), right = std::stoi(m[4]), bottom = std::stoi(m[5]);
  EXPECT_GT(right - left, 300) << m[0];
  EXPECT_LT(bottom - top, 400) << m[0];
  EXPECT_TRUE(Contains(Log(), "---OSD")) << Log();
}

}  // namespace
}  // namespace qbx::uiengine
