// The whole road of the box's screen: QbxStart accepts the box and starts the real UI
// host, which loads the engine; the engine captures the host's page and the box decodes
// it from its screen update.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;

constexpr int kUiPort = 5906;

// Four blocks, one colour each, filling the 720 x 576 view.
constexpr char kBlocksPage[] = R"(<!DOCTYPE html>
<html><head><title>Blocks</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#000}
div{position:absolute;width:360px;height:288px}</style></head>
<body><div style="left:0;top:0;background:#ff0000"></div><div style="left:360px;top:0;background:#00ff00"></div>
<div style="left:0;top:288px;background:#0000ff"></div><div style="left:360px;top:288px;background:#ffffff"></div>
<script>function onKeyDownMenu(){}</script></body></html>
)";

// A page smaller than the screen: a red 640 x 480 body on a black page.
constexpr char kSmallPage[] = R"(<!DOCTYPE html>
<html><head><title>Small</title>
<style>html{margin:0;height:100%;overflow:hidden;background:#000}
body{margin:0;width:640px;height:480px;overflow:hidden;background:#ff0000}</style></head>
<body><script>function onKeyDownMenu(){}</script></body></html>
)";

struct Screen {
  std::string out;
  std::vector<std::uint8_t> rgb;  // the box's 720 x 576 screen
};

// The page through the broker and the host to a box that keeps asking for updates, as
// a real one does: the screen is the page once it has been drawn whole, however early a
// first repaint came.
void ShowThroughTheBox(const char* page, Screen* screen) {
  testkit::ProgramFolder folder;
  { std::ofstream(folder.path("menu.htm")) << page; }
  // The box has a network of its own: the broker reads its MAC from the neighbour table.
  testkit::NetNs ns("scr");
  testkit::NetNs box_ns("scrbox");
  ns.loopback_up();
  const std::string tag = std::to_string(::getpid() % 100000);
  testkit::veth_pair(&ns, "scp" + tag, "10.213.78.1/24", &box_ns, "scb" + tag, "10.213.78.2/24");
  testkit::StartOptions broker_options;
  broker_options.netns = ns.name();
  testkit::RunningProgram broker(folder, "QbxStart", broker_options);
  ASSERT_TRUE(testkit::wait_for_port(broker.pid(), true, kUiPort, 15s)) << broker.err();

  const std::string shot = (folder.tmp() / "screen.png").string();
  testkit::StartOptions box_options;
  box_options.netns = box_ns.name();
  box_options.args = {"--server", "10.213.78.1", "ui", "--pal", "--shot", shot, "--seconds", "6"};
  testkit::RunningProgram box(folder, "box", box_options);
  auto code = box.wait_exit(90s);
  screen->out = box.out();
  screen->rgb = road::ReadShot(shot, 720, 576);
  EXPECT_TRUE(code.has_value());
  EXPECT_EQ(code.value_or(-1), 0) << box.out() << box.err() << broker.err() << testkit::read_file(folder.debug_log());
  broker.kill(SIGTERM);
  broker.wait_exit(20s);
  // A host that outlives its broker must not outlive the test.
  const std::string log = testkit::read_file(folder.debug_log());
  const std::regex host_pid("QbxMedia: pid (\\d+) ");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), host_pid); it != std::sregex_iterator(); ++it) {
    ::kill(static_cast<pid_t>(std::stol((*it)[1])), SIGKILL);
  }
}

struct Pixel {
  int x, y;
  std::uint8_t r, g, b;
};

void ExpectPixels(const Screen& screen, std::initializer_list<Pixel> pixels) {
  ASSERT_EQ(screen.rgb.size(), 720u * 576 * 3);
  for (const Pixel& p : pixels) {
    const std::uint8_t* at = &screen.rgb[(static_cast<std::size_t>(p.y) * 720 + p.x) * 3];
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_NEAR(at[0], p.r, 6);
    EXPECT_NEAR(at[1], p.g, 6);
    EXPECT_NEAR(at[2], p.b, 6);
  }
}

TEST(BoxScreen, ThePageArrivesThroughTheBrokerAndTheHost) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root for a network namespace of its own";
  Screen screen;
  ShowThroughTheBox(kBlocksPage, &screen);
  EXPECT_NE(screen.out.find("COMMAND 10 32"), std::string::npos) << screen.out;
  EXPECT_NE(screen.out.find("UPDATE 9 0 0 720 576"), std::string::npos) << screen.out;
  ExpectPixels(screen, {{180, 144, 255, 0, 0}, {540, 144, 0, 255, 0}, {180, 432, 0, 0, 255}, {540, 432, 255, 255, 255}});
}

// The capture takes the page's body, and the box is sent it placed in the middle.
TEST(BoxScreen, APageSmallerThanTheScreenIsPlacedInTheMiddle) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root for a network namespace of its own";
  Screen screen;
  ShowThroughTheBox(kSmallPage, &screen);
  EXPECT_NE(screen.out.find("UPDATE 9 40 48 640 480"), std::string::npos) << screen.out;
  EXPECT_EQ(screen.out.find("UPDATE 9 0 0 720 576"), std::string::npos) << screen.out;
  ExpectPixels(screen, {{45, 53, 255, 0, 0}, {360, 288, 255, 0, 0}, {674, 522, 255, 0, 0}});
}

}  // namespace
}  // namespace qbx::uiengine
