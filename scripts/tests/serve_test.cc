// scripts/serve started with sudo: both servers run as the user who ran sudo, zelsms alone
// with its three capabilities, meeting in one private runtime folder, writing nothing
// into the program folder the boxes can fetch from; and zelsms, which any host can make
// end itself, is back every time, however quickly the ends come.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "scripts/tests/served_folder.h"
#include "testkit/netns.h"
#include "testkit/temp_dir.h"

namespace qbx::scripts::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13).
constexpr char kZelsmsCaps[] = "0000000000003400";
constexpr char kNoCaps[] = "0000000000000000";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Serve, RunsBothAsTheSudoUserAndBringsZelsmsBackEveryTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.91");
  // A log an earlier start as root left beside the programs.
  testkit::write_file(served.folder().path("zelsmslog"), "an earlier log\r\n");
  served.start();
  pid_t zelsms = served.wait_for_zelsms(0, 30s);
  ASSERT_NE(zelsms, 0) << served.err();
  pid_t broker = served.pid_of("QbxStart");
  ASSERT_NE(broker, 0) << served.err();

  const std::string uid = std::to_string(served.uid());
  for (pid_t pid : {zelsms, broker}) {
    SCOPED_TRACE(pid == zelsms ? "zelsms" : "QbxStart");
    EXPECT_EQ(status_field(pid, "Uid"), uid);
    EXPECT_EQ(status_field(pid, "Gid"), uid);
    EXPECT_EQ(status_field(pid, "Groups"), "");
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    const char* caps = pid == zelsms ? kZelsmsCaps : kNoCaps;
    for (const char* set : {"CapEff", "CapPrm", "CapAmb", "CapBnd"}) EXPECT_EQ(status_field(pid, set), caps) << set;
  }

  // One private runtime folder for both, holding the atom table where the broker's hosts
  // find the streaming server's marker.
  const std::string runtime = environment_of(zelsms, "RUNTIME_DIRECTORY");
  ASSERT_FALSE(runtime.empty());
  EXPECT_EQ(environment_of(broker, "RUNTIME_DIRECTORY"), runtime);
  struct stat st {};
  ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, served.uid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(served.run_as_user("RUNTIME_DIRECTORY=" + runtime, served.folder().path("qbxatom").string() + " find @ZEL_SMS@"), 0);

  // Logs in the user's state folder; nothing new in the served program folder, and the
  // earlier log moved out of it.
  const fs::path state = served.home() / ".local/state/quorvale";
  EXPECT_TRUE(fs::exists(state / "zelsms/zelsmslog"));
  EXPECT_NE(served.err().find("zelsms: log " + (state / "zelsms/zelsmslog").string() + "\n"), std::string::npos)
      << served.err();
  EXPECT_NE(served.err().find("moved " + served.folder().path("zelsmslog").string()), std::string::npos) << served.err();
  for (const char* name : {"zelsmslog", "smdb.dat", "QbxStart.log", "QbxStart.bak"}) {
    EXPECT_FALSE(fs::exists(served.folder().path(name))) << name;
  }
  ASSERT_EQ(::stat(served.folder().path("Users").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, served.uid());

  // Twelve ends in a row, each made by a host that connects twice: systemd's default
  // limit (5 starts in 10 s) would have left zelsms down after the fifth.
  constexpr int kEnds = 12;
  const std::string twice = "/bin/bash -c 'exec 3<>/dev/tcp/" + served.pc_address() + "/6337 4<>/dev/tcp/" +
                            served.pc_address() + "/6337; read -t 20 -u 3 || true'";
  for (int i = 0; i < kEnds; ++i) {
    SCOPED_TRACE("end " + std::to_string(i + 1));
    ASSERT_EQ(served.box().exec(twice), 0);
    pid_t next = served.wait_for_zelsms(zelsms, 30s);
    ASSERT_NE(next, 0) << served.err();
    EXPECT_EQ(status_field(next, "CapAmb"), kZelsmsCaps);
    zelsms = next;
  }
  EXPECT_EQ(Count(served.err(), "zelsms ended (exit code 0); starting it again in 1 s"), kEnds) << served.err();
  EXPECT_EQ(served.pid_of("QbxStart"), broker);

  // Ctrl-C or SIGTERM stops both and takes the runtime folder away.
  EXPECT_EQ(served.stop(), 0) << served.err();
  EXPECT_EQ(served.pid_of("zelsms"), 0);
  EXPECT_EQ(served.pid_of("QbxStart"), 0);
  EXPECT_FALSE(fs::exists(runtime));
}

// What the script cannot do it says before it changes anything.
TEST(Serve, RefusesWithAClearMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the script under sudo";
  const fs::path installed = fs::canonical(std::getenv("QBX_TEST_PROGDIR"));
  // The programs in a folder closed to everyone but root.
  testkit::TempDir closed;
  ASSERT_EQ(::chmod(closed.path().c_str(), 0700), 0);
  const fs::path hidden = closed.path() / "prog";
  fs::create_directories(hidden);
  for (const char* program : {"zelsms", "QbxStart"}) fs::create_hard_link(installed / program, hidden / program);
  struct Case {
    std::string sudo_user;
    fs::path progdir;
    std::string says;
  };
  const Case cases[] = {
      {"qbx-nobody-here", installed, "serve: no user qbx-nobody-here here"},
      {"nobody", hidden, "serve: nobody cannot reach the program folder " + hidden.string()},
      {"nobody", closed.path() / "missing", "serve: no program folder " + (closed.path() / "missing").string()},
      {"nobody", closed.path(), "serve: " + closed.path().string() + " holds no zelsms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const fs::path err = closed.path() / "err";
    int code = testkit::run_command("SUDO_USER=" + c.sudo_user + " /bin/bash " SERVE_SCRIPT " '" + c.progdir.string() +
                                    "' </dev/null >/dev/null 2>'" + err.string() + "'");
    EXPECT_EQ(code, 1);
    EXPECT_NE(testkit::read_file(err).find(c.says), std::string::npos) << testkit::read_file(err);
  }
}

}  // namespace
}  // namespace qbx::scripts::testing
