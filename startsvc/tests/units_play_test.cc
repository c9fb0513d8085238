// A box plays a clip from the menu with zelsms, QbxStart and the UI host run as the
// installed units run them: their user, capabilities, environment and folders (setpriv as
// root stands in for systemd). Under one user they share one atom table, so the engine
// finds the streaming server's marker and the video starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "startsvc/tests/unit_file.h"
#include "testkit/media_tools.h"
#include "testkit/menu_page.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kSubnet[] = "10.213.85.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The real uid of a running process, -1 when it is gone.
long UidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

class PlayUnderTheUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::is_root()) GTEST_SKIP() << "needs root to run the programs as the units' user (setpriv)";
    ns_ = std::make_unique<testkit::NetNs>("units");
    box_ns_ = std::make_unique<testkit::NetNs>("unitsbox");
    ns_->loopback_up();
  }
  void TearDown() override {
    if (broker_) {
      broker_->kill(SIGTERM);
      broker_->wait_exit(20s);
    }
    const std::string log = Log();
    const std::regex host_pid("QbxMedia: pid (\\d+) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), host_pid); it != std::sregex_iterator(); ++it)
      ::kill(static_cast<pid_t>(std::stol((*it)[1])), SIGKILL);
  }
  std::string Log() const { return testkit::read_file(folder_.debug_log()); }

  testkit::ProgramFolder folder_;
  std::unique_ptr<testkit::NetNs> ns_, box_ns_;
  std::unique_ptr<testkit::RunningProgram> broker_, zelsms_;
};

TEST_F(PlayUnderTheUnits, TheEngineFindsTheStreamingServerAndTheVideoStarts) {
  const fs::path installed = fs::canonical(std::getenv("QBX_TEST_PROGDIR"));
  auto zelsms_unit = UnitFile::load(installed / "zelsms.service");
  auto broker_unit = UnitFile::load(installed / "QbxStart.service");
  ASSERT_TRUE(zelsms_unit && broker_unit);
  const ServiceAccount account = account_of(*broker_unit);
  ASSERT_EQ(account_of(*zelsms_unit).uid, account.uid);
  if (account.stand_in) std::printf("[ NOTE     ] user %s does not exist here: uid %u stands in\n", account.name.c_str(), account.uid);

  // The test's folder stands in for the machine: the service user may pass through it,
  // owns what systemd would give it, and the boxes' files below the program folder.
  const fs::path base = folder_.work().parent_path();
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  for (const char* sub : {"var-lib", "run"}) fs::create_directories(base / sub);
  const SystemFolders zelsms_folders{base / "var-lib", base / "run", base / "tmp-zelsms", base / "var-lib/quorvale"};
  const SystemFolders broker_folders{base / "var-lib", base / "run", base / "tmp-broker", base / "var-lib/quorvale"};
  std::string progdir = folder_.dir();
  progdir.pop_back();
  auto zelsms_env = unit_environment(*zelsms_unit, account, zelsms_folders, installed.string(), progdir);
  auto broker_env = unit_environment(*broker_unit, account, broker_folders, installed.string(), progdir);
  // The atom table follows the runtime folder, as under systemd; the registry the units
  // name is the test's, copied into the program folder.
  for (auto* env : {&zelsms_env, &broker_env}) env->emplace_back("QBX_ATOMS", "");
  fs::copy(base / "registry", folder_.path("registry"), fs::copy_options::recursive);
  testkit::write_file(folder_.debug_log(), "");
  give_to(folder_.debug_log(), account);
  give_to(folder_.path("Users"), account);

  const std::string clip = (folder_.work() / "clip.mpg").string();
  ASSERT_TRUE(testkit::make_mpeg2_clip(clip, 2));
  std::ofstream(folder_.path("menu.htm")) << testkit::one_clip_menu_page(clip);
  auto ports = testkit::ServerPorts::pick();
  testkit::write_file(folder_.path("settings.dat"), ports.settings());

  const std::string tag = std::to_string(::getpid() % 100000);
  testkit::veth_pair(ns_.get(), "unp" + tag, std::string(kSubnet) + "1/24", box_ns_.get(), "unb" + tag,
                     std::string(kSubnet) + "2/24");
  testkit::StartOptions b;
  b.netns = ns_->name();
  b.run_under = run_as(*broker_unit, account);
  b.env = broker_env;
  broker_ = std::make_unique<testkit::RunningProgram>(folder_, "QbxStart", b);
  ASSERT_TRUE(testkit::wait_for_port(broker_->pid(), true, 5906, 15s)) << broker_->err();
  testkit::StartOptions z;
  z.netns = ns_->name();
  z.run_under = run_as(*zelsms_unit, account);
  z.env = zelsms_env;
  zelsms_ = std::make_unique<testkit::RunningProgram>(folder_, "zelsms", z);
  ASSERT_TRUE(testkit::wait_for_port(zelsms_->pid(), true, ports.stream, 15s)) << zelsms_->err();

  testkit::StartOptions o;
  o.netns = box_ns_->name();
  o.args = {"--server", std::string(kSubnet) + "1", "ui", "--keys", "13", "--key-delay", "12000", "--seconds", "40",
            "--stream-port", std::to_string(ports.stream)};
  testkit::RunningProgram box(folder_, "box", o);

  ASSERT_TRUE(testkit::wait_until([&] { return Contains(Log(), "---HERE WE GO"); }, 60s))
      << box.out() << broker_->err() << zelsms_->err() << Log();
  EXPECT_TRUE(Contains(Log(), "APPLY LOCK#1")) << Log();
  EXPECT_FALSE(Contains(Log(), "no streaming server")) << Log();
  EXPECT_TRUE(Contains(box.out(), "ACK 1 0 0")) << box.out();

  // All of them ran as the one service user.
  EXPECT_EQ(UidOf(broker_->pid()), static_cast<long>(account.uid));
  EXPECT_EQ(UidOf(zelsms_->pid()), static_cast<long>(account.uid));
  std::smatch host;
  const std::string log = Log();
  ASSERT_TRUE(std::regex_search(log, host, std::regex("QbxMedia: pid (\\d+) ")));
  EXPECT_EQ(UidOf(static_cast<pid_t>(std::stol(host[1]))), static_cast<long>(account.uid));
  // The browser engine kept its sandbox wherever the service user can have one.
  std::string probe;
  for (const auto& w : run_as(*broker_unit, account)) probe += "'" + w + "' ";
  if (testkit::run_command(probe + "/usr/bin/unshare -U /bin/true") == 0) {
    EXPECT_FALSE(Contains(log, "browser engine without its sandbox")) << log;
  }

  // Logs and history in the state folders, one atom table in the runtime folder, and
  // nothing written into the program folder.
  EXPECT_TRUE(fs::exists(base / "var-lib/zelsms/zelsmslog"));
  EXPECT_TRUE(fs::exists(base / "var-lib/QbxStart/QbxStart.log"));
  EXPECT_TRUE(fs::exists(base / "run/quorvale/atoms"));
  for (const char* name : {"zelsmslog", "smdb.dat", "QbxStart.log", "QbxStart.bak"}) {
    EXPECT_FALSE(fs::exists(folder_.path(name))) << name;
  }
}

}  // namespace
}  // namespace qbx::startsvc::testing
