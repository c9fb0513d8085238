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
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "scripts/tests/served_folder.h"
#include "testkit/netns.h"
#include "testkit/running_program.h"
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

// Text as regedit writes it in hex: UTF-16LE with its terminating zero.
std::string Utf16Hex(const std::string& ascii) {
  std::string out;
  char byte[8];
  for (unsigned char c : ascii + '\0') {
    std::snprintf(byte, sizeof byte, "%02x,00,", c);
    out += byte;
  }
  out.pop_back();
  return out;
}

// The arguments a running process was started with, its program first.
std::vector<std::string> CommandLine(pid_t pid) {
  const std::string text = testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t zero = text.find('\0', at);
    args.push_back(text.substr(at, zero - at));
    at = zero == std::string::npos ? text.size() : zero + 1;
  }
  return args;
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
  for (const char* program : {"zelsms", "QbxStart", "qbxnetwait", "qbxreglibs"}) {
    fs::create_hard_link(installed / program, hidden / program);
  }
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
    // The script's own helpers, real: the registry is read through them.
    for (const char* tool : {"qbxnetwait", "qbxreglibs", "libqbxreg.so"}) fs::copy_file(installed / tool, dir / tool);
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
  // a library the registry names in another user's folder, however its value is spelt.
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
  // A folder named Users deeper down is no box's: what it holds is checked, whatever the
  // program folder's own name holds.
  const fs::path starred = lay_out("star*", 0755);
  fs::create_directories(starred / "sub/Users");
  testkit::write_file(starred / "sub/Users/libqbxcom.so", "");
  EXPECT_EQ(::chmod((starred / "sub/Users/libqbxcom.so").c_str(), 0666), 0);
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
  const fs::path names_unnamed = registering("names-unnamed", "\"" + (thirds / "libplanted.so").string() + "\"", "\"\"=");
  // Read here as a missing folder below the program folder, by the loader as a third
  // user's file: refused by the reader both share.
  const fs::path names_origin = registering("names-origin", "\"$ORIGIN/../../../../../../../../../../tmp/x/evil.so\"");
  // Text written in hex, its type spelt with leading zeros: the programs read every one.
  std::vector<fs::path> names_in_hex;
  for (const char* type : {"hex(01)", "hex(0002)", "hex(00000001)"}) {
    names_in_hex.push_back(registering(std::string("names-in-") + type, std::string(type) + ":" +
                                           Utf16Hex((thirds / "libplanted.so").string())));
  }
  const std::string changed = " can be changed by users other than root and nobody";
  struct Case {
    std::string sudo_user;
    fs::path progdir;
    std::string says;
  };
  auto planted_named_by = [&](const fs::path& dir) {
    return "serve: " + thirds.string() + " (on the way to " + (thirds / "libplanted.so").string() + ", which " +
           (dir / "registry/HKEY_CLASSES_ROOT.reg").string() + " names)" + changed + " (owner uid 1, mode 755)";
  };
  std::vector<Case> cases = {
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
      {"nobody", starred, "serve: " + (starred / "sub/Users/libqbxcom.so").string() + changed + " (owner uid 0, mode 666)"},
      {"nobody", names_thirds, planted_named_by(names_thirds)},
      {"nobody", names_unnamed, planted_named_by(names_unnamed)},
      {"nobody", names_origin,
       "qbxreglibs: HKEY_CLASSES_ROOT\\CLSID\\{9A1B2C3D-0000-0000-0000-000000000001}\\InProcServer32 names "
       "\"$ORIGIN/../../../../../../../../../../tmp/x/evil.so\", which the programs never load: it holds \"$\""},
      {"nobody", names_origin,
       "serve: " + (names_origin / "registry/HKEY_CLASSES_ROOT.reg").string() +
           " names a library by a path the programs refuse to load (above)"},
  };
  for (const fs::path& dir : names_in_hex) cases.push_back({"nobody", dir, planted_named_by(dir)});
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
  std::vector<fs::path> laid_out = {everyones,    group,        third,   below_thirds, open_registry, open_library,
                                    open_console, starred,      names_thirds, names_unnamed, names_origin};
  laid_out.insert(laid_out.end(), names_in_hex.begin(), names_in_hex.end());
  for (const auto& dir : laid_out) EXPECT_FALSE(fs::exists(dir / "Users")) << dir;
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

// The boxes' Users folder is passed over by its own name, whatever the program folder's
// name holds: a name with "[" and "*" is no pattern that misses it, and a box's file
// there, writable by its group as the UI host leaves it, refuses nothing.
TEST(Serve, ServesAFolderWhoseNameHoldsPatternCharacters) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.96");
  served.rename_program_folder("prog [box]*");
  const fs::path users = served.folder().path("Users");
  fs::create_directories(users / "000000000001");
  testkit::write_file(users / "000000000001/cfg.xml", "<cfg/>");
  ASSERT_EQ(::chmod((users / "000000000001/cfg.xml").c_str(), 0664), 0);
  for (const fs::path& path : {users, users / "000000000001", users / "000000000001/cfg.xml"}) {
    ASSERT_EQ(::chown(path.c_str(), served.uid(), served.uid()), 0);
  }
  served.start();
  // The zelsms found is the one of the folder by its new name (the old is a link to it).
  // Generous: every library the registry names lies on the way through that link, so each
  // is checked on its own.
  ASSERT_NE(served.wait_for_zelsms(0, 90s), 0) << served.err();
  EXPECT_EQ(served.stop(), 0) << served.err();
}

// zelsms ends at once where it finds no network interface (a namespace with loopback
// alone). serve says so once, with what to do, tries zelsms again less and less often,
// and starts it as soon as an interface comes.
TEST(Serve, WithoutANetworkInterfaceSaysSoOnceAndStartsZelsmsWhenOneComes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.98", /*connected=*/false);
  const std::string ended = "zelsms: no network interface configured";
  const std::string said = "serve: zelsms finds no network interface to serve boxes on";
  served.start();
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(testkit::wait_until([&] { return Count(served.err(), ended) >= 1; }, 30s)) << served.err();
  const auto first_end = Clock::now();
  // After the fifth end the wait for an interface is 16 s long (1, 2, 4 and 8 s before it).
  pid_t waiting = 0;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        waiting = served.pid_of("qbxnetwait");
        return waiting != 0 && CommandLine(waiting) == std::vector<std::string>{served.folder().path("qbxnetwait"), "16"};
      },
      120s))
      << served.err();
  // Started every second, zelsms would have ended five times within about 5 s.
  EXPECT_GE(Clock::now() - first_end, 10s);
  const std::string err = served.err();
  EXPECT_EQ(Count(err, ended), 5) << err;
  EXPECT_EQ(Count(err, said), 1) << err;
  EXPECT_NE(err.find(said + " (an Ethernet interface with an IPv4 address): connect this PC"), std::string::npos)
      << err;
  EXPECT_EQ(Count(err, "zelsms ended"), 0) << err;

  // Bounded generously from the interface's coming, yet short of the 16 s.
  served.connect();
  const auto connected = Clock::now();
  const pid_t zelsms = served.wait_for_zelsms(0, 30s);
  ASSERT_NE(zelsms, 0) << served.err();
  EXPECT_LT(Clock::now() - connected, 12s);
  EXPECT_NE(served.err().find("serve: a network interface is there: starting zelsms"), std::string::npos)
      << served.err();
  EXPECT_EQ(served.stop(), 0) << served.err();
  EXPECT_EQ(served.pid_of("qbxnetwait"), 0);
}

// An Ethernet interface up without an address yet (a cable plugged in late, a lease that
// comes after boot): zelsms stays up serving nothing. Once the address comes, serve says so
// once and starts zelsms again, and a box gets its ID from it.
TEST(Serve, StartsZelsmsAgainOnceItsInterfaceGetsAnAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, setpriv), as the script under sudo";
  ServedFolder served("10.213.99", /*connected=*/false);
  served.connect(/*pc_addressed=*/false);
  served.start();
  ASSERT_TRUE(testkit::wait_until(
      [&] { return served.err().find("zelsms: no Ethernet interface with an IPv4 address: serving nothing") != std::string::npos; },
      30s))
      << served.err();
  const pid_t idle = served.pid_of("zelsms");
  ASSERT_NE(idle, 0) << served.err();
  // The watcher beside it, waiting for an address.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const pid_t watcher = served.pid_of("qbxnetwait");
        return watcher != 0 && CommandLine(watcher) == std::vector<std::string>{served.folder().path("qbxnetwait"), "86400"};
      },
      30s))
      << served.err();

  served.address_pc();
  // Bounded from the address's coming: a box must not wait long to boot.
  const pid_t zelsms = served.wait_for_zelsms(idle, 15s);
  ASSERT_NE(zelsms, 0) << served.err();
  testkit::StartOptions o;
  o.netns = served.box().name();
  o.args = {"--server", served.pc_address(), "id", "--timeout", "10000"};
  testkit::RunningProgram box(served.folder(), "box", o);
  EXPECT_EQ(box.wait_exit(15s), 0) << box.out() << box.err() << served.err();
  EXPECT_NE(box.out().find("your-address: "), std::string::npos) << box.out();

  const std::string err = served.err();
  EXPECT_EQ(Count(err, "serve: an Ethernet interface has an IPv4 address now; zelsms started without one and serves "
                       "nothing: starting it again"),
            1)
      << err;
  EXPECT_EQ(Count(err, "zelsms: serving boxes on svp"), 1) << err;
  EXPECT_EQ(Count(err, "zelsms ended"), 0) << err;
  EXPECT_EQ(served.pid_of("qbxnetwait"), 0);
  EXPECT_EQ(served.stop(), 0) << served.err();
}

}  // namespace
}  // namespace qbx::scripts::testing
