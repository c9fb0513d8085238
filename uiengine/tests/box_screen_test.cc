// The whole road of the box's screen: QbxStart accepts the box and starts the real UI
// host, which loads the engine; the engine captures the host's page and the box decodes
// it from its screen update.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/byte_order.h"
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

TEST(BoxScreen, ThePageArrivesThroughTheBrokerAndTheHost) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root for a network namespace of its own";
  testkit::ProgramFolder folder;
  { std::ofstream(folder.path("menu.htm")) << kBlocksPage; }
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
  // The box keeps asking, as a real one does: the screen is the page once it has been drawn
  // whole, however early a first repaint came.
  box_options.args = {"--server", "10.213.78.1", "ui", "--pal", "--shot", shot, "--seconds", "6"};
  testkit::RunningProgram box(folder, "box", box_options);
  auto code = box.wait_exit(90s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << box.out() << box.err() << broker.err() << testkit::read_file(folder.debug_log());
  EXPECT_NE(box.out().find("COMMAND 10 32"), std::string::npos) << box.out();
  EXPECT_NE(box.out().find("UPDATE 9 0 0 720 576"), std::string::npos) << box.out();

  auto rgb = road::ReadShot(shot, 720, 576);
  ASSERT_EQ(rgb.size(), 720u * 576 * 3);
  struct Block {
    int x, y;
    std::uint8_t r, g, b;
  };
  for (const Block& b : {Block{180, 144, 255, 0, 0}, Block{540, 144, 0, 255, 0}, Block{180, 432, 0, 0, 255},
                         Block{540, 432, 255, 255, 255}}) {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(b.y) * 720 + b.x) * 3];
    SCOPED_TRACE(testing::Message() << b.x << "," << b.y);
    EXPECT_NEAR(p[0], b.r, 6);
    EXPECT_NEAR(p[1], b.g, 6);
    EXPECT_NEAR(p[2], b.b, 6);
  }
  broker.kill(SIGTERM);
  broker.wait_exit(20s);
  // A host that outlives its broker must not outlive the test.
  const std::string log = testkit::read_file(folder.debug_log());
  const std::regex host_pid("QbxMedia: pid (\\d+) ");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), host_pid); it != std::sregex_iterator(); ++it) {
    ::kill(static_cast<pid_t>(std::stol((*it)[1])), SIGKILL);
  }
}

}  // namespace
}  // namespace qbx::uiengine
