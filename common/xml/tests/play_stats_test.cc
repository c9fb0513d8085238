/*
 * Exercises CXML::UpdatePlayStats against a list file that the fixture rewrites before each test.
 * The file holds six MUSIC items (one without TAG, two differing only in letter case) and a VIDEO.
 * Checks reload the file through item(), so what was saved is compared, not only what stats hands
 * back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/xml/xml.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

// Builds one MUSIC element; with tag false, its TAG and so its play statistics are left out.
std::string music(const char* path, const char* plays, const char* rating, bool tag = true) {
  std::string item = std::string("<MUSIC><TITLE>t</TITLE><PATH>") + path + "</PATH>";
  if (tag) {
    item += std::string("<TAG><SONG>s</SONG><PLAYCOUNTS>") + plays + "</PLAYCOUNTS><LASTPLAYTIME/>" +
            "<FAVORITES>" + rating + "</FAVORITES></TAG>";
  }
  return item + "</MUSIC>";
}

class PlayStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = (dir_.path() / "list.xml").string();
    testkit::write_file(list_, "<Root>" + music("/m/Five.mp3", "", "5") + music("/m/zero.mp3", "7", "0") +
                                   music("/m/three.mp3", "-4", "3") + music("/m/notag.mp3", "", "", false) +
                                   music("/m/CASE.mp3", "1", "1") + music("/m/case.mp3", "2", "2") +
                                   "<VIDEO><PATH>/m/video.mpg</PATH></VIDEO></Root>");
  }
  // Loads the list anew on each call and returns a copy of the item whose PATH matches exactly. An
  // absent path records a failure and yields a default item.
  CXMLItem item(const std::string& path) {
    CXML list;
    EXPECT_EQ(list.Load(list_), 1);
    for (const auto& i : list.items) {
      if (i.PATH == path) return i;
    }
    ADD_FAILURE() << path;
    return {};
  }
  testkit::TempDir dir_;
  std::string list_;
};

TEST_F(PlayStatsTest, AppliesEachFlag) {
  struct Case {
    const char* path;
    int flags;
    const char* plays;
    const char* rating;
  } cases[] = {
      {"/m/Five.mp3", kRatingUp, "", "5"},   {"/m/zero.mp3", kRatingDown, "7", "0"},
      {"/m/three.mp3", kRatingDown, "-4", "2"}, {"/m/Five.mp3", kPlayOneMore, "1", "5"},
      {"/m/three.mp3", kPlayOneMore, "1", "2"}, {"/m/zero.mp3", kRatingUp | kPlayOneMore, "8", "1"},
  };
  // The cases run in order on one file, so each sees the ones before. By the fifth case three's
  // rating is already 2, while PlayOneMore turns its -4 plays into 1. Ratings stay within 0 and 5:
  // up from 5 and down from 0 change nothing.
  for (const auto& c : cases) {
    PlayStats stats;
    ASSERT_EQ(CXML::UpdatePlayStats(list_, c.path, c.flags, &stats), 1) << c.path;
    EXPECT_EQ(stats.PLAYCOUNTS, c.plays) << c.path;
    EXPECT_EQ(stats.FAVORITES, c.rating) << c.path;
    CXMLItem saved = item(c.path);
    EXPECT_EQ(saved.PLAYCOUNTS, c.plays) << c.path;
    EXPECT_EQ(saved.FAVORITES, c.rating) << c.path;
  }
}

TEST_F(PlayStatsTest, PlayedNowCopyAndMissingItems) {
  testkit::ScopedEnv locale("LC_ALL", "C");
  PlayStats stats;
  ASSERT_EQ(CXML::UpdatePlayStats(list_, "/m/zero.mp3", kPlayOneMore | kPlayedNow, &stats), 1);
  EXPECT_EQ(stats.LASTPLAYTIME.size(), std::string("12/31/26 23:59").size());
  EXPECT_EQ(item("/m/zero.mp3").LASTPLAYTIME, stats.LASTPLAYTIME);

  // Fields are in declaration order: plays 42, rating 4, last play yesterday. The copied rating 4
  // is why the case-insensitive RatingDown below yields 3.
  PlayStats given{"42", "4", "yesterday"};
  ASSERT_EQ(CXML::UpdatePlayStats(list_, "/m/Five.mp3", kCopyPlayStats, &given), 1);
  CXMLItem five = item("/m/Five.mp3");
  EXPECT_EQ(five.PLAYCOUNTS, "42");
  EXPECT_EQ(five.LASTPLAYTIME, "yesterday");

  // No TAG: nothing written, still a success.
  ASSERT_EQ(CXML::UpdatePlayStats(list_, "/m/notag.mp3", kRatingUp | kPlayOneMore, &stats), 1);
  // stats still receives the computed count (1, from an empty text), though the file keeps its
  // empty one.
  EXPECT_EQ(stats.PLAYCOUNTS, "1");
  EXPECT_EQ(item("/m/notag.mp3").PLAYCOUNTS, "");

  // The exact path first, then another letter case.
  ASSERT_EQ(CXML::UpdatePlayStats(list_, "/m/case.mp3", kRatingUp, &stats), 1);
  EXPECT_EQ(item("/m/case.mp3").FAVORITES, "3");
  EXPECT_EQ(item("/m/CASE.mp3").FAVORITES, "1");
  // There is no exact match, so Five.mp3 is found by the case-insensitive pass.
  ASSERT_EQ(CXML::UpdatePlayStats(list_, "/M/FIVE.MP3", kRatingDown, &stats), 1);
  EXPECT_EQ(stats.FAVORITES, "3");

  EXPECT_EQ(CXML::UpdatePlayStats(list_, "/m/video.mpg", kRatingUp, &stats), 0);
  EXPECT_EQ(CXML::UpdatePlayStats(list_, "/m/none.mp3", kRatingUp, &stats), 0);
  EXPECT_EQ(CXML::UpdatePlayStats((dir_.path() / "none.xml").string(), "/m/zero.mp3", 1, &stats), 0);
  PlayStats bad{"1\x01", "", ""};
  EXPECT_EQ(CXML::UpdatePlayStats(list_, "/m/zero.mp3", kCopyPlayStats, &bad), 0);
}

// Two forked children each add 40 plays to zero.mp3, which starts at 7. Lost updates are
// tolerated, so the count lies between 8 and 87, but the file must stay well formed. _exit keeps a
// child from running destructors such as the TempDir's.
TEST_F(PlayStatsTest, TwoProcessesLeaveTheListWellFormed) {
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PlayStats stats;
      for (int i = 0; i < 40; ++i) CXML::UpdatePlayStats(list_, "/m/zero.mp3", kPlayOneMore, &stats);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(std::system(("xmllint --noout " + list_).c_str()), 0);
  int plays = std::stoi(item("/m/zero.mp3").PLAYCOUNTS);
  EXPECT_GT(plays, 7);
  EXPECT_LE(plays, 87);
}

}  // namespace
}  // namespace qbx::common
