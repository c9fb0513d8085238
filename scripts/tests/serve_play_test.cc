// A box boots from and plays a clip through the servers scripts/serve started with sudo:
// the UI host runs as the same user as zelsms, so the engine finds the streaming server's
// marker in their one runtime folder and the video starts. What the servers write stays
// out of reach of the boxes' TFTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "scripts/tests/served_folder.h"
#include "testkit/media_tools.h"
#include "testkit/menu_page.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::scripts::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ServePlay, ABoxBootsAndPlaysAsTheSudoUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.92");
  // The clip lies in the user's own media folder, which the user can read.
  const fs::path videos = served.folder().work().parent_path() / "root/home/Videos";
  fs::create_directories(videos);
  const std::string clip = (videos / "clip.mpg").string();
  ASSERT_TRUE(testkit::make_mpeg2_clip(clip, 2));
  ::chown(videos.c_str(), served.uid(), served.uid());
  ::chown(clip.c_str(), served.uid(), served.uid());
  std::ofstream(served.folder().path("menu.htm")) << testkit::one_clip_menu_page(clip);
  served.start();
  ASSERT_NE(served.wait_for_zelsms(0, 30s), 0) << served.err();

  auto box = [&](std::vector<std::string> args, std::chrono::seconds limit) {
    testkit::StartOptions o;
    o.netns = served.box().name();
    o.args = {"--server", served.pc_address()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    testkit::RunningProgram run(served.folder(), "box", o);
    auto code = run.wait_exit(limit);
    return std::make_pair(code, run.out() + run.err());
  };
  // Boot: registration, an address and the boot file's name, the PC's name as a picture;
  // over TFTP, the servers' logs and the boxes' settings are not to be had.
  for (std::vector<std::string> step : {std::vector<std::string>{"register"}, {"id"}, {"name", "100", "20"}}) {
    auto answered = box(step, 30s);
    EXPECT_EQ(answered.first, 0) << step[0] << ": " << answered.second;
  }
  for (const char* secret : {"zelsmslog", "QbxStart.log", "Users/Default/Temp/ConfigurationSet.xml"}) {
    auto fetched = box({"tftp", secret}, 30s);
    EXPECT_NE(fetched.first, 0) << secret << ": " << fetched.second;
  }

  testkit::StartOptions o;
  o.netns = served.box().name();
  o.args = {"--server", served.pc_address(), "ui", "--keys", "13", "--key-delay", "12000", "--seconds", "40"};
  testkit::RunningProgram ui(served.folder(), "box", o);
  ASSERT_TRUE(testkit::wait_until([&] { return Contains(served.debug_log(), "---HERE WE GO"); }, 60s))
      << ui.out() << served.err() << served.debug_log();
  EXPECT_TRUE(Contains(served.debug_log(), "APPLY LOCK#1")) << served.debug_log();
  EXPECT_FALSE(Contains(served.debug_log(), "no streaming server")) << served.debug_log();
  ASSERT_TRUE(testkit::wait_until([&] { return Contains(ui.out(), "ACK 1 0 0"); }, 60s)) << ui.out();

  // The UI host ran as the user, and the box's files went below the program folder.
  std::smatch host;
  const std::string log = served.debug_log();
  ASSERT_TRUE(std::regex_search(log, host, std::regex("QbxMedia: pid (\\d+) ")));
  const pid_t host_pid = static_cast<pid_t>(std::stol(host[1]));
  EXPECT_EQ(status_field(host_pid, "Uid"), std::to_string(served.uid()));
  EXPECT_TRUE(fs::exists(served.home() / ".local/state/quorvale/QbxStart/QbxStart.log"));
  EXPECT_EQ(served.stop(), 0) << served.err();
}

}  // namespace
}  // namespace qbx::scripts::testing
