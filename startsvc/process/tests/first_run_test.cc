/*
 * Tests FirstRun on a temporary tree. The tree has an installed folder with Users and image
 * content, a root named through QBX_ROOT whose name contains '&', and the OS version chosen
 * through QBX_WINDOWS_VERSION. The tests check the copied trees, the station files, where the
 * favourites file lands and how its path is escaped, and the exact log lines. They also check that
 * a second run with the data root present changes nothing, and that a data root which cannot be
 * made stops every later step.
 */
#include "startsvc/process/first_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "startsvc/core/log.h"
#include "startsvc/core/tests/log_messages.h"
#include "startsvc/process/default_stations.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;
namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// The expected favourites document; only the PATH text varies between cases.
std::string favourites(const std::string& folder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Root CurrentFolder=\"FAVORITES\"><FOLDER><TITLE>Shared Radio</TITLE><PATH>" +
         folder + "</PATH><DATE>1182433207640</DATE><DATESTRING>2007/6/21 13:40</DATESTRING></FOLDER></Root>";
}

// Every file and folder below a root, with each file's content and change time.
using Snapshot = std::map<std::string, std::string>;
// Each value joins content, or "dir", with the modification time, so a rewrite with identical
// content still changes the snapshot. lstat does not follow links.
Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    s[e.path().string()] = e.is_regular_file() ? read_file(e.path()) + "@" + stamp : "dir@" + stamp;
  }
  return s;
}

std::vector<std::string> messages(const std::string& log) { return test::log_messages(log); }

class FirstRunTree : public ::testing::Test {
 protected:
  // The log goes into the installed folder with CreateAlways, so each test reads only its own
  // lines.
  void SetUp() override {
    own_ = (temp_.path() / "prog").string();
    root_ = (temp_.path() / "root &co").string();  // a name the favourites file must escape
    fs::create_directories(own_ + "/Users/Default/Temp");
    fs::create_directories(own_ + "/image");
    write_file(own_ + "/Users/Default/Temp/ConfigurationSet.xml", "<settings/>");
    write_file(own_ + "/image/back.png", "png");
    ASSERT_EQ(dbglog_init(log_path_in(own_), Disposition::CreateAlways), 0);
  }
  void TearDown() override { dbglog_close(); }

  // Each default station file must hold one bare http link. The 19 links must be distinct, and the
  // folder must hold exactly 19 files, so nothing extra is written.
  void check_stations(const std::string& category) {
    std::set<std::string> links;
    for (std::size_t i = 0; i < kDefaultStations.size(); ++i) {
      std::string link = read_file(category + "/" + kDefaultStations[i]);
      EXPECT_TRUE(link.starts_with("http://")) << kDefaultStations[i] << ": " << link;
      EXPECT_EQ(link.find('\n'), std::string::npos) << "the link stands alone";
      links.insert(link);
    }
    EXPECT_EQ(links.size(), 19u) << "each station its own stream";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(category)) ++files;
    EXPECT_EQ(files, 19u);
  }

  // temp_ is declared first, so the ScopedEnv members built from its path exist after it, and they
  // are restored before the directory is removed. root_env_ names the same path as root_.
  testkit::TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.str()};
  ScopedEnv debug_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
  std::string own_, root_;
  ScopedEnv root_env_{"QBX_ROOT", (temp_.path() / "root &co").string()};
};

// The favourites path replaces the root's trailing "&co" with "&amp;co": ".../root &co" becomes
// ".../root &amp;co". "not found" in the log means the data root was absent, so the copy went
// ahead.
TEST_F(FirstRunTree, LaterSystemsKeepEverythingInThePublicUsersFolder) {
  ScopedEnv version("QBX_WINDOWS_VERSION", "6");
  FirstRun(own_);
  const std::string data = root_ + "/Users/Public/Tranwick Quorvale";
  const std::string radio = root_ + "/Users/Public/Shared Radio";
  EXPECT_EQ(read_file(data + "/Users/Default/Temp/ConfigurationSet.xml"), "<settings/>");
  EXPECT_EQ(read_file(data + "/image/back.png"), "png");
  check_stations(radio + "/RadioIO");
  EXPECT_EQ(read_file(data + "/Users/Default/Temp/radi_favs.xml"), favourites(root_.substr(0, root_.size() - 3) +
                                                                              "&amp;co/Users/Public/Shared Radio"));
  EXPECT_FALSE(fs::exists(own_ + "/Users/Default/Temp/radi_favs.xml")) << "the installed tree stays as it is";
  EXPECT_EQ(messages(log_path_in(own_)),
            (std::vector<std::string>{"DOC path=" + data, "VISTA DOC path not found",
                                      "Move " + own_ + "/Users ==> " + data, "Move " + own_ + "/image ==> " + data}));
}

// Here the favourites file goes into the installed tree, its path ends in /RadioIO, and it is
// written after the copy, so the data root lacks it. One more log line names the radio path.
TEST_F(FirstRunTree, EarlierSystemsUseApplicationDataAndTheInstalledTree) {
  ScopedEnv version("QBX_WINDOWS_VERSION", "5");
  FirstRun(own_);
  const std::string data = root_ + "/ProgramData/Tranwick Quorvale";
  const std::string radio = root_ + "/Users/Public/Documents/Shared Radio";
  EXPECT_EQ(read_file(data + "/Users/Default/Temp/ConfigurationSet.xml"), "<settings/>");
  EXPECT_EQ(read_file(data + "/image/back.png"), "png");
  check_stations(radio + "/RadioIO");
  EXPECT_EQ(read_file(own_ + "/Users/Default/Temp/radi_favs.xml"),
            favourites(root_.substr(0, root_.size() - 3) + "&amp;co/Users/Public/Documents/Shared Radio/RadioIO"));
  EXPECT_FALSE(fs::exists(data + "/Users/Default/Temp/radi_favs.xml")) << "the copy was made before";
  EXPECT_FALSE(fs::exists(root_ + "/Users/Public/Tranwick Quorvale"));
  EXPECT_EQ(messages(log_path_in(own_)),
            (std::vector<std::string>{"DOC path=" + data, "NON Vista DOC path not found",
                                      "Move " + own_ + "/Users ==> " + data, "Move " + own_ + "/image ==> " + data,
                                      "Radio path=" + radio}));
}

// The versions use different data roots, so the loop's second iteration is a real first run for
// version 5 in the same temporary tree. The own_ snapshot shows that the installed Users tree,
// including version 5's favourites file, is not rewritten.
TEST_F(FirstRunTree, ASecondStartWritesNothing) {
  for (const char* v : {"6", "5"}) {
    SCOPED_TRACE(v);
    ScopedEnv version("QBX_WINDOWS_VERSION", v);
    FirstRun(own_);
    Snapshot root_before = snapshot(root_), own_before = snapshot(own_ + "/Users");
    // Even a tree the first run left incomplete is not mended: the data root exists.
    fs::remove_all(root_ + (std::string(v) == "6" ? "/Users/Public/Shared Radio" : "/Users/Public/Documents/Shared Radio"));
    root_before = snapshot(root_);
    ASSERT_EQ(dbglog_init(log_path_in(own_), Disposition::CreateAlways), 0);
    FirstRun(own_);
    EXPECT_EQ(snapshot(root_), root_before);
    EXPECT_EQ(snapshot(own_ + "/Users"), own_before);
    auto lines = messages(log_path_in(own_));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::string(v) == "6" ? "VISTA DOC path found" : "NON Vista DOC path found");
  }
}

// A file standing where Users/Public belongs keeps the data root from being made, so the radio
// folder is never created and the log ends after two lines.
TEST_F(FirstRunTree, ADataRootThatCannotBeMadeStopsTheRest) {
  ScopedEnv version("QBX_WINDOWS_VERSION", "6");
  fs::create_directories(root_ + "/Users");
  write_file(root_ + "/Users/Public", "a file where the folder belongs");
  FirstRun(own_);
  EXPECT_FALSE(fs::exists(root_ + "/Users/Public/Shared Radio"));
  auto lines = messages(log_path_in(own_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "VISTA DOC path not found");
}

}  // namespace
}  // namespace qbx::startsvc
