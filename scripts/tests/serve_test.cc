// scripts/serve started with sudo: both servers run as the user who ran sudo, zelsms alone
// with its three capabilities, meeting in one private runtime folder, writing nothing
// into the program folder the boxes can fetch from; and zelsms, which any host can make
// end itself, is back every time, however quickly the ends come. Nothing a third user
// could change is served, no planted link read, and no zelsms outlives the script.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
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
  // Program folders a third user could change, and zelsms would run from with its
  // capabilities: one all may write to (the sticky bit stops only removal), a zelsms its
  // group may write, a QbxStart of another user's. Their programs never run.
  testkit::TempDir open;
  ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
  auto lay_out = [&](const std::string& name, mode_t folder_mode) {
    const fs::path dir = open.path() / name;
    fs::create_directories(dir);
    EXPECT_EQ(::chmod(dir.c_str(), folder_mode), 0);
    for (const char* program : {"zelsms", "QbxStart"}) {
      testkit::write_file(dir / program, "#!/bin/sh\nexit 1\n");
      EXPECT_EQ(::chmod((dir / program).c_str(), 0755), 0);
    }
    return dir;
  };
  const fs::path everyones = lay_out("everyones", 01777);
  const fs::path group = lay_out("group", 0755);
  EXPECT_EQ(::chmod((group / "zelsms").c_str(), 0775), 0);
  const fs::path third = lay_out("third", 0755);
  EXPECT_EQ(::chown((third / "QbxStart").c_str(), 1, 1), 0);  // daemon's
  const std::string changed = " can be changed by users other than root and nobody";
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
      {"nobody", everyones, "serve: " + everyones.string() + changed + " (owner uid 0, mode 1777)"},
      {"nobody", group, "serve: " + (group / "zelsms").string() + changed + " (owner uid 0, mode 775)"},
      {"nobody", third, "serve: " + (third / "QbxStart").string() + changed + " (owner uid 1, mode 755)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const fs::path err = closed.path() / "err";
    // Bounded: a folder let through would have the script serve until stopped.
    int code = testkit::run_command("SUDO_USER=" + c.sudo_user + " timeout 60 /bin/bash " SERVE_SCRIPT " '" +
                                    c.progdir.string() + "' </dev/null >/dev/null 2>'" + err.string() + "'");
    EXPECT_EQ(code, 1);
    EXPECT_NE(testkit::read_file(err).find(c.says), std::string::npos) << testkit::read_file(err);
  }
  for (const auto& dir : {everyones, group, third}) EXPECT_FALSE(fs::exists(dir / "Users")) << dir;
}

// What an earlier start left beside the programs only the user moves, and only a plain
// file. The user's own program folder (as built in a clone) is served, so the user could
// plant links there to a file only root may read, or a pipe: they stay, unread, and are
// named.
TEST(Serve, MovesNothingButPlainFilesAndFollowsNoLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.93");
  ASSERT_EQ(::chown(served.folder().dir().c_str(), served.uid(), served.uid()), 0);
  const fs::path secret = served.folder().work() / "secret";
  testkit::write_file(secret, "root's eyes only\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // zelsms starts its log afresh, but keeps its history as it finds it.
  const fs::path log = served.folder().path("zelsmslog"), history = served.folder().path("smdb.dat");
  const fs::path pipe = served.folder().path("QbxStart.log");
  fs::create_symlink(secret, log);
  fs::create_symlink(secret, history);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  served.start();
  ASSERT_NE(served.wait_for_zelsms(0, 30s), 0) << served.err();

  for (const auto& entry : fs::recursive_directory_iterator(served.home() / ".local/state/quorvale")) {
    EXPECT_EQ(testkit::read_file(entry.path()).find("root's eyes only"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_TRUE(fs::is_symlink(history));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  for (const auto& planted : {log, history, pipe}) {
    EXPECT_NE(served.err().find("serve: " + planted.string() + " is not a plain file"), std::string::npos)
        << served.err();
  }
  EXPECT_EQ(served.stop(), 0) << served.err();
}

// Every signal that would end the script ends both servers with it and takes the runtime
// folder away: none leaves zelsms running on its own with its capabilities.
TEST(Serve, EverySignalThatEndsItEndsBothServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.94");
  for (int signo : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
    SCOPED_TRACE(::sigabbrev_np(signo));
    served.start();
    const pid_t zelsms = served.wait_for_zelsms(0, 30s);
    ASSERT_NE(zelsms, 0) << served.err();
    ASSERT_NE(served.pid_of("QbxStart"), 0) << served.err();
    const std::string runtime = environment_of(zelsms, "RUNTIME_DIRECTORY");
    ASSERT_FALSE(runtime.empty());

    EXPECT_EQ(served.stop(signo), 0) << served.err();
    ASSERT_EQ(served.pid_of("zelsms"), 0) << served.err();
    EXPECT_EQ(served.pid_of("QbxStart"), 0);
    EXPECT_FALSE(fs::exists(runtime));
  }
}

}  // namespace
}  // namespace qbx::scripts::testing
