// The installed units and program folder as a hostile local user or a subverted service
// meets them: one unprivileged user for both services, a program folder that user cannot
// add a library to, and runtime folders that nobody else can take first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "startsvc/tests/broker_fixture.h"
#include "startsvc/tests/unit_file.h"
#include "testkit/command.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path installed() { return fs::path(std::getenv("QBX_TEST_PROGDIR")); }

UnitFile unit(const std::string& name) {
  auto u = UnitFile::load(installed() / name);
  if (!u) throw std::runtime_error(name + " is not installed");
  return *u;
}

using testkit::Ran;

// Runs a command line through the shell; its exit code and what it printed on both outputs.
Ran shell(const std::string& command) { return testkit::run_shell(command + " 2>&1"); }

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string command_line(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + quoted(w);
  return out;
}

bool is_elf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

TEST(ServiceUnits, BothRunAsOneUnprivilegedUserSharingOneRuntimeFolder) {
  const UnitFile zelsms = unit("zelsms.service");
  const UnitFile broker = unit("QbxStart.service");
  const std::string progdir = fs::canonical(installed()).string();
  for (const UnitFile* u : {&zelsms, &broker}) {
    SCOPED_TRACE(u == &zelsms ? "zelsms.service" : "QbxStart.service");
    EXPECT_EQ(u->value("User"), zelsms.value("User"));
    EXPECT_NE(u->value("User"), "");
    EXPECT_NE(u->value("User"), "root");
    EXPECT_EQ(u->value("RuntimeDirectory"), zelsms.value("RuntimeDirectory"));
    EXPECT_NE(u->value("RuntimeDirectory"), "");
    EXPECT_EQ(u->value("RuntimeDirectoryMode"), "0700");
    EXPECT_EQ(u->value("RuntimeDirectoryPreserve"), "yes");  // the other unit still uses it
    EXPECT_NE(u->value("StateDirectory"), "");
    EXPECT_EQ(u->value("ProtectSystem"), "strict");
    EXPECT_EQ(u->value("ProtectHome"), "read-only");
    EXPECT_EQ(u->value("PrivateTmp"), "yes");
    EXPECT_EQ(u->value("NoNewPrivileges"), "yes");
    // Any host can make zelsms end itself as often as it likes: no start limit may then
    // leave a unit down until someone resets it.
    EXPECT_EQ(u->unit_value("StartLimitIntervalSec"), "0");
    // The program folder is writable by no service; only the boxes' files below it.
    for (auto path : u->words("ReadWritePaths")) {
      if (!path.empty() && path[0] == '-') path = path.substr(1);
      EXPECT_NE(fs::path(path).lexically_normal(), fs::path(progdir).lexically_normal()) << path;
      EXPECT_EQ(path, progdir + "/Users");
    }
    for (const auto& env : u->words("Environment")) EXPECT_EQ(env.rfind("LD_", 0), std::string::npos) << env;
  }
  EXPECT_EQ(zelsms.value("Restart"), "always");
  EXPECT_EQ(broker.words("AmbientCapabilities"), std::vector<std::string>{});
  EXPECT_EQ(broker.words("CapabilityBoundingSet"), std::vector<std::string>{});

  // The user comes from the sysusers file installed beside them.
  testkit::TempDir root;
  fs::create_directories(root.path() / "etc");
  Ran made = shell("systemd-sysusers --root=" + quoted(root.str()) + " " + quoted((installed() / "quorvale.sysusers").string()));
  ASSERT_EQ(made.code, 0) << made.out;
  const std::string passwd = testkit::read_file(root.path() / "etc/passwd");
  EXPECT_TRUE(std::regex_search(passwd, std::regex("(^|\n)" + zelsms.value("User") + ":x:[0-9]+:[0-9]+:[^:]*:/var/lib/quorvale:")))
      << passwd;
}

TEST(ServiceUnits, SystemdFindsNothingWrongWithThem) {
  if (shell("command -v systemd-analyze").code != 0) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  Ran verify = shell("systemd-analyze verify " + quoted((installed() / "zelsms.service").string()) + " " +
                     quoted((installed() / "zelsms-address.service").string()) + " " +
                     quoted((installed() / "QbxStart.service").string()));
  EXPECT_EQ(verify.code, 0) << verify.out;
  // Nothing said about our units: an unknown key or a bad value is only a warning there.
  EXPECT_EQ(verify.out.find("zelsms.service"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("zelsms-address.service"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("QbxStart.service"), std::string::npos) << verify.out;
}

// zelsms stays up serving nothing where no Ethernet interface has an IPv4 address. The
// unit beside it looks first (zelsms pulls it in and starts once it is ready), runs as
// zelsms's user with no privilege, and starts zelsms again only when an address came after
// none (qbxnetwait --after-none ends with 3): not when one was there (0), when it is
// stopped (with zelsms), or when it cannot watch.
TEST(ServiceUnits, ZelsmsIsStartedAgainOnlyWhenAnAddressCameAfterNone) {
  const UnitFile zelsms = unit("zelsms.service");
  const UnitFile address = unit("zelsms-address.service");
  EXPECT_TRUE(std::regex_search(testkit::read_file(installed() / "zelsms.service"),
                                std::regex("(^|\n)Wants=zelsms-address\\.service\n")));
  EXPECT_EQ(address.unit_value("Before"), "zelsms.service");
  EXPECT_EQ(address.unit_value("PartOf"), "zelsms.service");
  EXPECT_EQ(address.value("Type"), "notify");
  EXPECT_EQ(address.value("ExecStart"), fs::canonical(installed()).string() + "/qbxnetwait --after-none");
  EXPECT_EQ(address.value("User"), zelsms.value("User"));
  EXPECT_EQ(address.value("CapabilityBoundingSet"), "");
  EXPECT_EQ(address.value("NoNewPrivileges"), "yes");
  EXPECT_EQ(address.value("SuccessExitStatus"), "3");

  // The command after its end, as systemd runs it ("+": as root; "$$" is one "$"), with a
  // systemctl of the test's that notes what it was asked.
  std::string stop_post = address.value("ExecStopPost");
  ASSERT_EQ(stop_post.rfind("+/bin/sh -c ", 0), 0u) << stop_post;
  stop_post.erase(0, 1);
  for (auto at = stop_post.find("$$"); at != std::string::npos; at = stop_post.find("$$", at + 1)) {
    stop_post.erase(at, 1);
  }
  testkit::TempDir bin;
  const fs::path asked = bin.path() / "asked";
  testkit::write_file(bin.path() / "systemctl", "#!/bin/sh\necho \"$*\" >>'" + asked.string() + "'\n");
  fs::permissions(bin.path() / "systemctl", fs::perms(0755));
  struct Case {
    const char* code;
    const char* status;
    bool restarts;
  };
  for (const Case& c : {Case{"exited", "3", true}, Case{"exited", "0", false}, Case{"exited", "2", false},
                        Case{"killed", "TERM", false}}) {
    SCOPED_TRACE(std::string(c.code) + " " + c.status);
    fs::remove(asked);
    testkit::RunOptions options;
    options.env = {{"EXIT_CODE", c.code}, {"EXIT_STATUS", c.status}, {"PATH", bin.str() + ":/usr/bin:/bin"}};
    EXPECT_EQ(testkit::run_shell(stop_post, options).code, 0);
    EXPECT_EQ(fs::exists(asked) ? testkit::read_file(asked) : "", c.restarts ? "--no-block try-restart zelsms.service\n" : "");
  }
}

// A service user that could add libsystemd.so.0 or libstdc++.so.6 to the program folder
// would run code as root the next time root starts any program from it: the loader
// looks in the program's own folder first.
TEST(ServiceUnits, TheServiceUserCannotPlantALibraryWhereProgramsLoadThem) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root to act as the service user (setpriv)";
  const UnitFile zelsms = unit("zelsms.service");
  const ServiceAccount account = account_of(zelsms);
  if (account.stand_in) std::printf("[ NOTE     ] user %s does not exist here: uid %u stands in\n", account.name.c_str(), account.uid);
  const std::string as_service = command_line(run_as(zelsms, account));
  const fs::path progdir = fs::canonical(installed());

  for (const char* name : {"libsystemd.so.0", "libstdc++.so.6"}) {
    SCOPED_TRACE(name);
    const fs::path plant = progdir / name;
    Ran r = shell(as_service + " /bin/sh -c " + quoted("printf stub > " + quoted(plant.string())));
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_FALSE(fs::exists(plant));
  }

  // Every folder any installed program or library loads a library from, by the loader's
  // own account (ldd), and every RUNPATH folder: none writable by the service user.
  std::set<std::string> folders;
  int elves = 0;
  for (const auto& entry : fs::recursive_directory_iterator(progdir)) {
    if (!entry.is_regular_file() || !is_elf(entry.path())) continue;
    ++elves;
    Ran ldd = shell("ldd " + quoted(entry.path().string()));
    static const std::regex loaded("=> (/[^ ]+) \\(");
    for (auto it = std::sregex_iterator(ldd.out.begin(), ldd.out.end(), loaded); it != std::sregex_iterator(); ++it)
      folders.insert(fs::path((*it)[1].str()).parent_path().string());
    Ran dyn = shell("readelf -d " + quoted(entry.path().string()));
    static const std::regex runpath("R(UN)?PATH\\)[^\\[]*\\[([^\\]]*)\\]");
    std::smatch m;
    if (std::regex_search(dyn.out, m, runpath)) {
      std::string list = m[2].str();
      for (std::size_t start = 0; start <= list.size();) {
        auto end = list.find(':', start);
        std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.rfind("$ORIGIN", 0) == 0) dir = entry.path().parent_path().string() + dir.substr(7);
        if (!dir.empty()) folders.insert(fs::weakly_canonical(dir).string());
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  ASSERT_GT(elves, 5);
  ASSERT_TRUE(folders.count(progdir.string())) << "no program loads from its own folder?";
  for (const auto& dir : folders) {
    SCOPED_TRACE(dir);
    Ran r = shell(as_service + " /bin/sh -c " + quoted("test -w " + quoted(dir)));
    EXPECT_EQ(r.code, 1) << "the service user may write " << dir << r.out;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u) << "others may write " << dir;
  }
}

// A link planted at the backup's name: a root QbxStart once made such a link's 0600
// target readable by all. Its log rotation now follows no link.
TEST(BrokerLog, ALinkAtTheBackupNameLendsNothingToItsTarget) {
  Broker broker;
  if (broker.skip_reason()) GTEST_SKIP() << *broker.skip_reason();
  const fs::path state = broker.folder().work() / "state";
  const fs::path victim = broker.folder().work() / "victim";
  fs::create_directories(state);
  testkit::write_file(victim, "secret\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  fs::create_symlink(victim, state / "QbxStart.bak");
  testkit::write_file(state / "QbxStart.log", "last run\r\n");

  BrokerOptions o;
  o.env = {{"STATE_DIRECTORY", state.string()}};
  broker.start(o);
  bool listening = false;
  for (auto end = std::chrono::steady_clock::now() + 15s; !listening && std::chrono::steady_clock::now() < end;) {
    listening = testkit::read_file(state / "QbxStart.log").find("Listening at Port 5906") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(listening) << broker.program().err();
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testkit::read_file(victim), "secret\n");
  ASSERT_EQ(::lstat((state / "QbxStart.bak").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testkit::read_file(state / "QbxStart.bak"), "last run\r\n");
  EXPECT_FALSE(fs::exists(broker.folder().path("QbxStart.log")));  // nothing beside the program
  broker.type("x");
  broker.close_input();
  EXPECT_EQ(broker.program().wait_exit(20s), 0);
}

// A local user who makes TMPDIR/qbx-<uid> first (or leaves it open to others) must not
// keep the services from starting: each makes a private folder of its own and says so.
class SquattedRuntimeFolder : public ::testing::Test {
 protected:
  // The folder another user took first, or one of ours with the wrong mode.
  void Squat(const fs::path& tmpdir) {
    fs::create_directories(tmpdir);
    const fs::path runtime = tmpdir / ("qbx-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(runtime.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    if (testkit::is_root()) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    }
    squatted_ = runtime.string();
  }
  std::string squatted_;
};

TEST_F(SquattedRuntimeFolder, QbxStartFallsBackLogsItAndListens) {
  Broker broker;
  if (broker.skip_reason()) GTEST_SKIP() << *broker.skip_reason();
  Squat(broker.folder().tmp());
  broker.start();
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadServer==> Listening at Port 5906\n")) << broker.program().err();
  const std::string err = broker.program().err();
  EXPECT_NE(err.find("runtime folder " + squatted_ + " is not a private folder"), std::string::npos) << err;
  EXPECT_EQ(err.find("initmutex failed"), std::string::npos) << err;
  broker.type("x");
  broker.close_input();
  EXPECT_EQ(broker.program().wait_exit(20s), 0);
}

TEST_F(SquattedRuntimeFolder, ZelsmsFallsBackLogsItAndServes) {
  testkit::ProgramFolder folder;
  std::unique_ptr<testkit::NetNs> ns, peer;
  testkit::StartOptions o;
  if (testkit::is_root()) {
    // An Ethernet address of its own: zelsms serves nothing without one.
    ns = std::make_unique<testkit::NetNs>("squat");
    ns->loopback_up();
    peer = std::make_unique<testkit::NetNs>("squatpeer");
    const std::string tag = std::to_string(::getpid() % 100000);
    testkit::veth_pair(ns.get(), "sqp" + tag, "10.213.87.1/24", peer.get(), "sqb" + tag, "10.213.87.2/24");
    o.netns = ns->name();
  } else if (!testkit::has_ethernet_ipv4()) {
    GTEST_SKIP() << "zelsms serves nothing without an Ethernet IPv4 address (run as root for a namespace of its own)";
  }
  Squat(folder.tmp());
  auto ports = testkit::ServerPorts::pick();
  testkit::write_file(folder.path("settings.dat"), ports.settings());
  testkit::RunningProgram zelsms(folder, "zelsms", o);
  ASSERT_TRUE(testkit::wait_for_port(zelsms.pid(), true, ports.stream, 15s)) << zelsms.err();
  EXPECT_NE(zelsms.err().find("runtime folder " + squatted_ + " is not a private folder"), std::string::npos)
      << zelsms.err();
  EXPECT_NE(testkit::read_file(folder.debug_log()).find("is not a private folder"), std::string::npos);
  // Nothing of ours went into the squatted folder.
  EXPECT_TRUE(fs::is_empty(squatted_));
}

}  // namespace
}  // namespace qbx::startsvc::testing
