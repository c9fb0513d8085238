// scripts/serve started with sudo: both servers run as the user who ran sudo, zelsms alone
// with its three capabilities, meeting in one private runtime folder, writing nothing
// into the program folder the boxes can fetch from; and zelsms, which any host can make
// end itself, is back every time, however quickly the ends come. Nothing a third user
// could change is served or started again, no planted link read, and no zelsms outlives
// the script.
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
#include "testkit/wait.h"

namespace qbx::scripts::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13).
constexpr char kZelsmsCaps[] = "0000000000003400";
constexpr char kNoCaps[] = "0000000000000000";

// A host that connects twice to the streaming port makes zelsms end itself.
int ConnectTwice(const ServedFolder& served) {
  const std::string to = "/dev/tcp/" + served.pc_address() + "/6337";
  return served.box().exec("/bin/bash -c 'exec 3<>" + to + " 4<>" + to + "; read -t 20 -u 3 || true'");
}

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
  for (int i = 0; i < kEnds; ++i) {
    SCOPED_TRACE("end " + std::to_string(i + 1));
    ASSERT_EQ(ConnectTwice(served), 0);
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
  // What zelsms loads or starts, open to a third user though the program folder is not: a
  // folder above it of another user's (who could move it aside and put their own in its
  // place), a registry all may write to, a library or the console program all may write,
  // a library the registry names in another user's folder, or named in a form not read here.
  const fs::path thirds = open.path() / "thirds";
  fs::create_directories(thirds);
  EXPECT_EQ(::chmod(thirds.c_str(), 0755), 0);
  EXPECT_EQ(::chown(thirds.c_str(), 1, 1), 0);
  const fs::path below_thirds = lay_out("thirds/pf", 0755);
  const fs::path open_registry = lay_out("open-registry", 0755);
  fs::create_directory(open_registry / "registry");
  EXPECT_EQ(::chmod((open_registry / "registry").c_str(), 0777), 0);
  const fs::path open_library = lay_out("open-library", 0755);
  testkit::write_file(open_library / "libqbxcom.so", "");
  EXPECT_EQ(::chmod((open_library / "libqbxcom.so").c_str(), 0666), 0);
  const fs::path open_console = lay_out("open-console", 0755);
  testkit::write_file(open_console / "boxcon", "");
  EXPECT_EQ(::chmod((open_console / "boxcon").c_str(), 0666), 0);
  testkit::write_file(thirds / "libplanted.so", "");
  // The default value, written "@=" or, as the registry also reads it, "\"\"=".
  auto registering = [&](const std::string& name, const std::string& value, const std::string& as = "@=") {
    const fs::path dir = lay_out(name, 0755);
    fs::create_directory(dir / "registry");
    testkit::write_file(dir / "registry/HKEY_CLASSES_ROOT.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CLASSES_ROOT\\CLSID\\{9A1B2C3D-0000-0000-0000-000000000001}\\InProcServer32]\r\n" +
                            as + value + "\r\n");
    return dir;
  };
  const fs::path names_thirds = registering("names-thirds", "\"" + (thirds / "libplanted.so").string() + "\"");
  const fs::path names_in_hex = registering("names-in-hex", "hex(2):2f,00,00,00");
  const fs::path names_unnamed = registering("names-unnamed", "\"" + (thirds / "libplanted.so").string() + "\"", "\"\"=");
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
      {"nobody", below_thirds, "serve: " + thirds.string() + changed + " (owner uid 1, mode 755)"},
      {"nobody", open_registry, "serve: " + (open_registry / "registry").string() + changed + " (owner uid 0, mode 777)"},
      {"nobody", open_library, "serve: " + (open_library / "libqbxcom.so").string() + changed + " (owner uid 0, mode 666)"},
      {"nobody", open_console, "serve: " + (open_console / "boxcon").string() + changed + " (owner uid 0, mode 666)"},
      {"nobody", names_thirds,
       "serve: " + thirds.string() + " (on the way to " + (thirds / "libplanted.so").string() + ", which " +
           (names_thirds / "registry/HKEY_CLASSES_ROOT.reg").string() + " names)" + changed + " (owner uid 1, mode 755)"},
      {"nobody", names_in_hex,
       "serve: " + (names_in_hex / "registry/HKEY_CLASSES_ROOT.reg").string() +
           " names the library of a class in hex, which serve does not read"},
      {"nobody", names_unnamed,
       "serve: " + thirds.string() + " (on the way to " + (thirds / "libplanted.so").string() + ", which " +
           (names_unnamed / "registry/HKEY_CLASSES_ROOT.reg").string() + " names)" + changed + " (owner uid 1, mode 755)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const fs::path err = closed.path() / "err";
    // Bounded: a folder let through would have the script serve until stopped.
    int code = testkit::run_command("SUDO_USER=" + c.sudo_user + " QBX_REGISTRY='" + (c.progdir / "registry").string() +
                                    "' timeout 60 /bin/bash " SERVE_SCRIPT " '" + c.progdir.string() +
                                    "' </dev/null >/dev/null 2>'" + err.string() + "'");
    EXPECT_EQ(code, 1);
    EXPECT_NE(testkit::read_file(err).find(c.says), std::string::npos) << testkit::read_file(err);
  }
  for (const auto& dir : {everyones, group, third, below_thirds, open_registry, open_library, open_console,
                          names_thirds, names_in_hex, names_unnamed}) {
    EXPECT_FALSE(fs::exists(dir / "Users")) << dir;
  }
}

// Each start of zelsms is checked afresh: a third user who came to own the folder above the
// programs after the start moves them aside and puts their own zelsms in their place. When
// zelsms next ends, what they planted is not started: serving stops, with both servers.
TEST(Serve, WhatAThirdUserSwapsInAfterTheStartNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.95");
  served.start();
  const pid_t zelsms = served.wait_for_zelsms(0, 30s);
  ASSERT_NE(zelsms, 0) << served.err();
  const std::string runtime = environment_of(zelsms, "RUNTIME_DIRECTORY");

  const fs::path prog = fs::path(served.folder().dir()).parent_path(), above = prog.parent_path();
  const fs::path aside = prog.string() + ".aside", planted = prog.string() + ".planted";
  const fs::path ran = served.home() / "planted-ran";  // where the user could write it
  ASSERT_EQ(::chown(above.c_str(), 1, 1), 0);  // daemon's
  fs::rename(prog, aside);
  fs::create_directory(prog);
  testkit::write_file(prog / "zelsms", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  ASSERT_EQ(::chmod((prog / "zelsms").c_str(), 0755), 0);
  for (const fs::path& mine : {prog, prog / "zelsms"}) ASSERT_EQ(::chown(mine.c_str(), 1, 1), 0);

  ASSERT_EQ(ConnectTwice(served), 0);
  ASSERT_TRUE(testkit::wait_until(
      [&] { return served.err().find("serve: zelsms is not started again; stopping") != std::string::npos; }, 30s))
      << served.err();
  EXPECT_NE(served.err().find("serve: " + above.string() + " can be changed by users other than root"),
            std::string::npos)
      << served.err();
  EXPECT_NE(served.err().find("(owner uid 1, mode 755)"), std::string::npos) << served.err();
  EXPECT_EQ(served.stop(), 1) << served.err();
  EXPECT_FALSE(fs::exists(ran));
  // The programs back in their place, so that a copy still running would be found.
  fs::rename(prog, planted);
  fs::rename(aside, prog);
  EXPECT_EQ(served.pid_of("zelsms"), 0);
  EXPECT_EQ(served.pid_of("QbxStart"), 0);
  EXPECT_FALSE(fs::exists(runtime));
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
