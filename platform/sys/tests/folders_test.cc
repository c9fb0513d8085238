#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <cstdio>
#include <iterator>

#include "platform/sys/folders.h"
#include "platform/sys/os_version.h"
#include "platform/sys/process.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

using FoldersTest = testing::SysTest;
namespace fs = std::filesystem;

// The value of an environment variable as a child started with Process::spawn sees it.
std::string child_env(const std::string& name, std::vector<std::pair<std::string, std::string>> env_set = {}) {
  SpawnOptions o;
  o.program = TEST_CHILD_PATH;
  o.args = {"env", name};
  o.env_set = std::move(env_set);
  return testing::run(std::move(o)).out;
}

// A start of qbxatom as a program started afresh: nothing handed down, the atom table in
// the runtime folder.
int start_afresh(const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = QBXATOM_PATH;
  o.args = args;
  o.env_set = {{"RUNTIME_DIRECTORY", ""}, {"QBX_ATOMS", ""}};
  return testing::run(std::move(o)).exit_code;
}

TEST_F(FoldersTest, RootComesFromTheSettingsInOrder) {
  ::setenv("QBX_ROOT", "/srv/qbx//", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(root_folder(), "/srv/qbx");
  ::unsetenv("QBX_ROOT");
  EXPECT_EQ(root_folder(), "/data/quorvale");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // XDG ignores relative paths
  EXPECT_EQ(root_folder(), "/home/u/.local/share/quorvale");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(root_folder(), "/home/u/.local/share/quorvale");
}

TEST_F(FoldersTest, SpecialFoldersSitBelowTheRoot) {
  const std::string root = dir() + "/root";
  const std::vector<std::pair<SpecialFolder, std::string>> table = {
      {SpecialFolder::CommonAppData, "ProgramData"},
      {SpecialFolder::CommonDocuments, "Users/Public/Documents"},
      {SpecialFolder::UsersPublic, "Users/Public"},
      {SpecialFolder::CommonMusic, "Users/Public/Music"},
      {SpecialFolder::CommonVideo, "Users/Public/Videos"},
      {SpecialFolder::CommonPictures, "Users/Public/Pictures"},
      {SpecialFolder::Personal, "home/Documents"},
      {SpecialFolder::MyMusic, "home/Music"},
      {SpecialFolder::MyVideos, "home/Videos"},
      {SpecialFolder::MyPictures, "home/Pictures"},
      {SpecialFolder::AppData, "home/AppData/Roaming"},
      {SpecialFolder::LocalAppData, "home/AppData/Local"},
      {SpecialFolder::Desktop, "home/Desktop"},
      {SpecialFolder::ProgramFiles, "Program Files"},
  };
  for (const auto& [folder, sub] : table) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(special_folder(folder), root + "/" + sub);
  }
  EXPECT_FALSE(fs::exists(root));
  for (const auto& [folder, sub] : table) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(special_folder(folder, true), root + "/" + sub);
    EXPECT_TRUE(fs::is_directory(root + "/" + sub));
  }
  // A folder that cannot be made is no folder at all.
  std::ofstream(dir() + "/file") << "x";
  ::setenv("QBX_ROOT", (dir() + "/file").c_str(), 1);
  EXPECT_EQ(special_folder(SpecialFolder::MyMusic, true), "");
}

TEST_F(FoldersTest, SharedRadioFolderByVersion) {
  const std::string root = dir() + "/root";
  ::setenv("QBX_WINDOWS_VERSION", "6", 1);
  EXPECT_EQ(shared_radio_folder(), root + "/Users/Public/Shared Radio");
  ::setenv("QBX_WINDOWS_VERSION", "5", 1);
  EXPECT_EQ(shared_radio_folder(), root + "/Users/Public/Documents/Shared Radio");
  ::unsetenv("QBX_WINDOWS_VERSION");
}

TEST_F(FoldersTest, TempAndRuntimeFolders) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  ::setenv("TMPDIR", (dir() + "/").c_str(), 1);
  EXPECT_EQ(temp_folder(), dir());
  EXPECT_EQ(runtime_folder(), runtime);
  struct stat st {};
  ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(runtime_folder(), runtime);
  EXPECT_EQ(::getenv("RUNTIME_DIRECTORY"), nullptr);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_folder(), "/tmp");
}

TEST_F(FoldersTest, RuntimeAndStateFoldersFromSystemd) {
  const std::string given = dir() + "/run";
  ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
  ::setenv("RUNTIME_DIRECTORY", (given + "/:" + dir() + "/other").c_str(), 1);
  EXPECT_EQ(runtime_folder(), given);
  EXPECT_FALSE(fs::exists(dir() + "/qbx-" + std::to_string(::geteuid())));
  EXPECT_EQ(state_folder(), "");
  ::setenv("STATE_DIRECTORY", (dir() + "/state:" + dir() + "/more").c_str(), 1);
  EXPECT_EQ(state_folder(), dir() + "/state");
  ::setenv("STATE_DIRECTORY", "relative", 1);
  EXPECT_EQ(state_folder(), "");
}

// A runtime folder that someone else made first, or that others could write to, is
// never used: a fresh private folder takes its place, is logged and handed down.
TEST_F(FoldersTest, RuntimeFolderThatIsNotPrivateIsReplaced) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    void (*plant)(const std::string& dir, const std::string& runtime);
  };
  const std::vector<Case> cases = {
      {"ours but open to others",
       [](const std::string&, const std::string& r) { ASSERT_EQ(::mkdir(r.c_str(), 0777), 0); ::chmod(r.c_str(), 0777); }},
      {"ours but group-readable", [](const std::string&, const std::string& r) {
         ASSERT_EQ(::mkdir(r.c_str(), 0750), 0);
       }},
      {"a link to another folder",
       [](const std::string& d, const std::string& r) {
         fs::create_directory(d + "/elsewhere");
         fs::create_directory_symlink(d + "/elsewhere", r);
       }},
      {"a plain file", [](const std::string&, const std::string& r) { std::ofstream(r) << "x"; }},
      {"another user's folder",
       [](const std::string&, const std::string& r) {
         ASSERT_EQ(::mkdir(r.c_str(), 0700), 0);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's folder" && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root to give a folder away\n", c.what);
      continue;
    }
    ::unsetenv("RUNTIME_DIRECTORY");
    fs::remove_all(runtime);
    c.plant(dir(), runtime);
    const std::string used = runtime_folder();
    ASSERT_NE(used, "");
    EXPECT_NE(used, runtime);
    EXPECT_EQ(used.rfind(runtime + "-", 0), 0u) << used;
    struct stat st {};
    ASSERT_EQ(::lstat(used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(runtime_folder(), used);  // the same folder from now on
    // Handed to children at their start, never through this process's environment.
    EXPECT_EQ(::getenv("RUNTIME_DIRECTORY"), nullptr);
    EXPECT_EQ(replacement_runtime_folder(), used);
    EXPECT_EQ(child_env("RUNTIME_DIRECTORY"), used + "\n");
    std::ifstream log(dir() + "/debug.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("runtime folder " + runtime + " is not a private folder"), std::string::npos);
    EXPECT_NE(text.find(used), std::string::npos);
  }
  // A folder systemd gave that is not private is not used either.
  const std::string given = dir() + "/given";
  ASSERT_EQ(::mkdir(given.c_str(), 0755), 0);
  ::chmod(given.c_str(), 0755);
  ::setenv("RUNTIME_DIRECTORY", given.c_str(), 1);
  const std::string used = runtime_folder();
  EXPECT_NE(used, given);
  EXPECT_EQ(used.rfind(runtime + "-", 0), 0u) << used;
  EXPECT_EQ(runtime_folder(), used);
  EXPECT_EQ(std::string(::getenv("RUNTIME_DIRECTORY")), given);
  EXPECT_EQ(child_env("RUNTIME_DIRECTORY"), used + "\n");
  // A folder the caller names for its child still wins.
  EXPECT_EQ(child_env("RUNTIME_DIRECTORY", {{"RUNTIME_DIRECTORY", dir() + "/chosen"}}), dir() + "/chosen\n");
}

// Each start of a program finds the runtime folder taken again: all of them meet in one
// fallback, so what one start keeps there (here the atom table) the next one finds, and
// restarts leave no trail of folders behind.
TEST_F(FoldersTest, RestartsWithTheFolderTakenMeetInOneFallback) {
  const std::string uid = std::to_string(::geteuid());
  const std::string runtime = dir() + "/qbx-" + uid;
  const std::string fallback = runtime + "-fallback";
  struct Case {
    const char* what;
    void (*plant)(const std::string& dir, const std::string& runtime);
    const char* why;  // after the folder's path in the log
  };
  const std::vector<Case> cases = {
      {"a link to another folder",
       [](const std::string& d, const std::string& r) {
         fs::create_directory(d + "/elsewhere");
         fs::create_directory_symlink(d + "/elsewhere", r);
       }, " is a link"},
      {"open to others", [](const std::string&, const std::string& r) {
         ASSERT_EQ(::mkdir(r.c_str(), 0700), 0);
         ::chmod(r.c_str(), 0777);
       }, " has mode 0777, not 0700"},
      {"ours but group-readable", [](const std::string&, const std::string& r) {
         ASSERT_EQ(::mkdir(r.c_str(), 0700), 0);
         ::chmod(r.c_str(), 0750);
       }, " has mode 0750, not 0700"},
      {"a plain file", [](const std::string&, const std::string& r) { std::ofstream(r) << "x"; }, " is not a folder"},
      {"another user's folder", [](const std::string&, const std::string& r) {
         ASSERT_EQ(::mkdir(r.c_str(), 0700), 0);
         ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
       }, " belongs to uid 65534"},
  };
  const auto ours = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().rfind("qbx-" + uid + "-", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's folder" && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root to give a folder away\n", c.what);
      continue;
    }
    fs::remove_all(runtime);
    fs::remove_all(fallback);
    c.plant(dir(), runtime);
    ASSERT_EQ(start_afresh({"add", "kept"}), 0);
    ASSERT_EQ(start_afresh({"add", "kept"}), 0);
    EXPECT_EQ(start_afresh({"find", "kept"}), 0);  // written by the first start, found by the later ones
    EXPECT_EQ(ours(), std::vector<std::string>{fallback});
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(fallback + "/atoms"));
    std::ifstream log(dir() + "/debug.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("runtime folder " + runtime + " is not a private folder of uid " + uid + " (" + runtime +
                        c.why + "): using " + fallback + "\n"),
              std::string::npos)
        << text;
  }
}

// Another user takes both names in the temporary folder (when this test may give folders
// away; else they are ours but open to everyone). What the log gives as the reason.
std::string squat_both_names(const std::string& runtime, const std::string& fallback) {
  for (const std::string& taken : {runtime, fallback}) {
    if (::mkdir(taken.c_str(), 0700) != 0) return "cannot make " + taken;
    const bool given = ::geteuid() == 0 ? ::chown(taken.c_str(), 65534, 65534) == 0 : ::chmod(taken.c_str(), 0777) == 0;
    if (!given) return "cannot take " + taken;
  }
  return ::geteuid() == 0 ? " belongs to uid 65534" : " has mode 0777, not 0700";
}

// Whether the log tells that refused was passed over for why, and for used when given.
bool told(const std::string& dir, const std::string& refused, const std::string& why, const std::string& used = "") {
  std::ifstream log(dir + "/debug.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  const std::string line = "runtime folder " + refused + " is not a private folder of uid " +
                           std::to_string(::geteuid()) + " (" + why + "): using " + used;
  return text.find(line) != std::string::npos;
}

// Another user takes both names in the temporary folder: every start of this user meets in
// a place no other user can take, the session's private folder when there is one, else a
// folder in the home. Each refusal is told, with why.
TEST_F(FoldersTest, BothNamesTakenMeetInAPlaceOfTheUsersOwn) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  const std::string fallback = runtime + "-fallback";
  const std::string squatted = squat_both_names(runtime, fallback);
  ASSERT_EQ(squatted.front(), ' ') << squatted;
  const std::string session = dir() + "/session", home = dir() + "/home";
  const std::string in_home = home + "/.cache/quorvale/run";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  struct Case {
    const char* what;
    mode_t session_mode;  // 0: no XDG_RUNTIME_DIR
    std::string used;
    std::vector<std::pair<std::string, std::string>> refused;  // and why
  };
  const std::pair<std::string, std::string> taken[] = {{runtime, runtime + squatted}, {fallback, fallback + squatted}};
  const std::vector<Case> cases = {
      {"the session's private folder", 0700, session + "/qbx", {taken[0], taken[1]}},
      {"no session folder", 0, in_home, {taken[0], taken[1]}},
      {"a session folder others may enter", 0755, in_home,
       {taken[0], taken[1], {session + "/qbx", session + " has mode 0755, not 0700"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(session);
    fs::remove_all(home + "/.cache");
    ::unsetenv("XDG_RUNTIME_DIR");
    if (c.session_mode) {
      ASSERT_EQ(::mkdir(session.c_str(), c.session_mode), 0);
      ASSERT_EQ(::chmod(session.c_str(), c.session_mode), 0);
      ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    }
    ASSERT_EQ(start_afresh({"add", "kept"}), 0);
    EXPECT_EQ(start_afresh({"find", "kept"}), 0);  // written by the first start, found by the next
    struct stat st {};
    ASSERT_EQ(::lstat(c.used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(c.used + "/atoms"));
    for (const auto& [refused, why] : c.refused) EXPECT_TRUE(told(dir(), refused, why, c.used + "\n")) << refused;
  }
}

// The home's cache is often a link to a folder of the user's on another disk, and a home
// may be open to a group the user is alone in: with both names taken and no session
// folder, starts meet there as long as nobody else can change where it leads. Where
// someone else could, each start makes a fresh folder, and the log says why.
TEST_F(FoldersTest, BothNamesTakenMeetThroughALinkedCacheOfTheUsersOwn) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  const std::string squatted = squat_both_names(runtime, runtime + "-fallback");
  ASSERT_EQ(squatted.front(), ' ') << squatted;
  const std::string home = dir() + "/home", cache = home + "/.cache";
  struct Case {
    const char* what;
    bool needs_root;  // to give a folder away, or to be alone in its group (root is)
    void (*set_up)(const std::string& dir, const std::string& home);
    std::string meets_in;  // "" when refused
    std::string why;       // the refusal as logged
  };
  const std::string d = fs::canonical(dir()).string();  // as where a link leads is told
  const std::vector<Case> cases = {
      {"a link to a folder of the user's", false,
       [](const std::string& dir, const std::string& home) {
         fs::create_directories(dir + "/disk/cache");
         fs::create_directory_symlink(dir + "/disk/cache", home + "/.cache");
       },
       d + "/disk/cache/quorvale/run", ""},
      {"a home the user's own group may write", true,
       [](const std::string&, const std::string& home) { ::chmod(home.c_str(), 0775); },
       home + "/.cache/quorvale/run", ""},
      {"a link into a folder others may write", false,
       [](const std::string& dir, const std::string& home) {
         fs::create_directories(dir + "/open/cache");
         ::chmod((dir + "/open").c_str(), 0777);
         fs::create_directory_symlink(dir + "/open/cache", home + "/.cache");
       },
       "", cache + " leads to " + d + "/open/cache, and others may write to " + d + "/open"},
      {"a link that leads nowhere", false,
       [](const std::string& dir, const std::string& home) {
         fs::create_directory_symlink(dir + "/gone", home + "/.cache");
       },
       "", cache + " leads nowhere: No such file or directory"},
      {"a link to another user's folder", true,
       [](const std::string& dir, const std::string& home) {
         fs::create_directories(dir + "/theirs");
         ASSERT_EQ(::chown((dir + "/theirs").c_str(), 65534, 65534), 0);
         fs::create_directory_symlink(dir + "/theirs", home + "/.cache");
       },
       "", cache + " leads to " + d + "/theirs, and " + d + "/theirs belongs to uid 65534"},
      {"a link into a folder a shared group may write", true,
       [](const std::string& dir, const std::string& home) {
         fs::create_directories(dir + "/shared/cache");
         ASSERT_EQ(::chown((dir + "/shared").c_str(), 0, 65534), 0);
         ::chmod((dir + "/shared").c_str(), 0775);
         fs::create_directory_symlink(dir + "/shared/cache", home + "/.cache");
       },
       "", cache + " leads to " + d + "/shared/cache, and group 65534 may write to " + d + "/shared"},
      {"a home a shared group may write", true,
       [](const std::string&, const std::string& home) {
         ASSERT_EQ(::chown(home.c_str(), 0, 65534), 0);
         ::chmod(home.c_str(), 0775);
       },
       "", "group 65534 may write to " + home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root, to give a folder away or have a group alone\n", c.what);
      continue;
    }
    for (const char* made : {"/home", "/disk", "/open", "/theirs", "/shared"}) fs::remove_all(dir() + made);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    c.set_up(dir(), home);
    ASSERT_EQ(start_afresh({"add", "kept"}), 0);
    if (!c.meets_in.empty()) {
      EXPECT_EQ(start_afresh({"find", "kept"}), 0);  // written by the first start, found by the next
      EXPECT_TRUE(fs::is_regular_file(c.meets_in + "/atoms"));
      struct stat st {};
      ASSERT_EQ(::lstat(c.meets_in.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_TRUE(told(dir(), runtime, runtime + squatted, c.meets_in + "\n"));
    } else {
      EXPECT_NE(start_afresh({"find", "kept"}), 0);  // each start has a fresh folder of its own
      EXPECT_TRUE(told(dir(), cache + "/quorvale/run", c.why, runtime + "-")) << c.why;
      for (const char* target : {"/disk", "/open", "/theirs", "/shared"}) {
        EXPECT_FALSE(fs::exists(dir() + target + "/cache/quorvale")) << target;
        EXPECT_FALSE(fs::exists(dir() + target + "/quorvale")) << target;
      }
    }
  }
}

TEST(OsVersion, SettingOrSix) {
  const char* saved = ::getenv("QBX_WINDOWS_VERSION");
  std::string keep = saved ? saved : "";
  ::unsetenv("QBX_WINDOWS_VERSION");
  EXPECT_EQ(windows_major_version(), 6);
  const std::vector<std::pair<const char*, int>> cases = {
      {"5", 5}, {"6", 6}, {"10", 10}, {"", 6}, {"abc", 6}, {"5x", 6}, {"-1", 6}, {"99999999999", 6}};
  for (const auto& [value, want] : cases) {
    ::setenv("QBX_WINDOWS_VERSION", value, 1);
    EXPECT_EQ(windows_major_version(), want) << value;
  }
  if (saved) ::setenv("QBX_WINDOWS_VERSION", keep.c_str(), 1);
  else ::unsetenv("QBX_WINDOWS_VERSION");
}

}  // namespace
}  // namespace qbx::sys
