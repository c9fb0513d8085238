/*
 * Tests the music library's nodes against five short MP3s that SetUpTestSuite makes once in a
 * shared temporary folder, named by song(i). The cases cover how a SongNode answers attribute
 * names, how a RuleNode sorts songs into a list of songs or a list of groups, how it names its
 * list file, and how it saves and loads its rule file. Expected file names are built with id_of,
 * which uses the same process map as the nodes, so they agree as long as both ask for ids in this
 * one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/musiclib/library_node.h"
#include "common/musiclib/rule_node.h"
#include "common/musiclib/tests/song_fixture.h"
#include "common/musiclib/xml_map.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using test::make_song;
using test::Tags;
using testkit::read_file;
using testkit::write_file;

// The process map's id for text, made on first use; later calls with the same text return the same
// id.
std::string id_of(std::string_view text) {
  std::string id;
  XmlMapGetId(text, id);
  return id;
}

class NodesTest : public ::testing::Test {
 protected:
  // The songs are made once for every test in the suite, so no test may change them. The pairs
  // "ABBA"/"Abba" and "Rock"/"jazz" are there to show that values are matched and grouped by exact
  // text.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    const Tags songs[] = {
        {"Come Together", "The Beatles", "Abbey Road", "Rock"},
        {"Something", "The Beatles", "Abbey Road", "Rock"},
        {"So What", "Miles Davis", "Kind of Blue", "jazz"},
        {"Waterloo", "ABBA", "Waterloo", "Pop"},
        {"Dancing Queen", "Abba", "Arrival", "Pop"},
    };
    // Song i is written to s<i>.mp3 with the tags in songs[i].
    for (std::size_t i = 0; i < std::size(songs); ++i) make_song(song(i), &songs[i]);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string song(std::size_t i) { return (dir_->path() / ("s" + std::to_string(i) + ".mp3")).string(); }
  static testkit::TempDir* dir_;
};
testkit::TempDir* NodesTest::dir_ = nullptr;

// Names are matched by exact case: "TITLE" and "SONG" give the title, while "title", "COMMENT" and
// "" all give "DUMMY". DURATION is the fixed text "12:34:56", whatever the song's length.
TEST_F(NodesTest, SongAttributes) {
  SongNode s(song(0));
  struct Case {
    const char* name;
    std::string out;
  } cases[] = {
      {"TITLE", "Come Together"}, {"SONG", "Come Together"}, {"ARTIST", "The Beatles"},
      {"ALBUM", "Abbey Road"},    {"GENRE", "Rock"},         {"PATH", song(0)},
      {"SIZE", std::to_string(std::filesystem::file_size(song(0)))},
      {"DURATION", "12:34:56"},   {"COMMENT", "DUMMY"},      {"title", "DUMMY"}, {"", "DUMMY"},
  };
  for (const Case& c : cases) {
    std::string out = "before";
    // GetAttribute answers true for every name, known or not, and always overwrites "before".
    EXPECT_TRUE(s.GetAttribute(c.name, out));
    EXPECT_EQ(out, c.out) << c.name;
  }
  std::string date;
  s.GetAttribute("DATE", date);
  // DATE is read as a number and must be larger than 1'600'000'000'000.
  EXPECT_GT(std::stoll(date), 1'600'000'000'000LL);
  LibraryNode base("x");
  // A plain LibraryNode knows no attributes, so it answers false.
  EXPECT_FALSE(base.GetAttribute("TITLE", date));
  s.AppendText("ALBUM_S00001.XML");
  s.AppendText("GENRE_S00002.XML");
  // Each AppendText adds its text to the value, with ':' between texts.
  EXPECT_EQ(s.value(), "ALBUM_S00001.XML:GENRE_S00002.XML");
}

// With foldermode 0 the rule lists each matching song, and Parse answers true. With foldermode 1
// it lists one folder per distinct value of third, and Parse answers false. "Jazz" finds nothing,
// because the song's genre is "jazz". "ABBA" and "Abba" become two groups.
TEST_F(NodesTest, RulesFileSongsOrGroups) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    int foldermode;
    const char* third;
    std::vector<std::size_t> songs;
    bool answer;                        // Parse's answer for each song
    std::vector<std::string> titles;    // the list's items afterwards
    int kind;
  } cases[] = {
      {"album list", "ALBUM", "Abbey Road", 0, "", {0}, true, {"Come Together"}, kKindMusic},
      {"genre groups by artist", "GENRE", "Rock", 1, "ARTIST", {0, 1}, false, {"The Beatles"}, kKindFolder},
      {"exact value", "GENRE", "Jazz", 1, "ARTIST", {2}, false, {}, kKindFolder},
      {"groups by exact title", "GENRE", "Pop", 1, "ARTIST", {3, 4}, false, {"ABBA", "Abba"}, kKindFolder},
      {"any value", "GENRE", "*", 1, "GENRE", {0, 2}, false, {"Rock", "jazz"}, kKindFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The index is first:second, for example "GENRE:Rock".
    RuleNode rule(c.first, c.second, std::string(c.first) + ":" + c.second, c.foldermode, c.third);
    bool matched = false;
    for (std::size_t i : c.songs) {
      SongNode s(song(i));
      EXPECT_EQ(rule.Parse(s), c.answer);
      std::string value;
      s.GetAttribute(c.first, value);
      // The test's own matching rule: "*" takes any value, and any other second must equal the
      // song's value exactly.
      if (std::string(c.second) == "*" || value == c.second) {
        matched = true;
        // A song that matches carries the rule's list file name in its value.
        EXPECT_EQ(s.value(), rule.ListFileName());
      }
    }
    // Touched is set only when at least one song matched, so the "exact value" case stays
    // untouched.
    EXPECT_EQ(rule.Touched, matched);
    ASSERT_EQ(rule.list.items.size(), c.titles.size());
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      EXPECT_EQ(rule.list.items[i].TITLE, c.titles[i]);
      EXPECT_EQ(rule.list.items[i].Kind, c.kind);
      if (c.kind == kKindFolder) {
        // A group's item points at the group's own list file. For the "genre groups by artist"
        // case this is "ARTIST_" + the id of "The Beatles" + ".XML".
        EXPECT_EQ(rule.list.items[i].PATH, std::string(c.third) + "_" + id_of(c.titles[i]) + ".XML");
      }
    }
    // For "*" the name is first alone, as in "GENRE.XML". Otherwise it is first, '_' and the id of
    // second, as in "ALBUM_" + id_of("Abbey Road") + ".XML".
    std::string expected_name = std::string(c.second) == "*" ? std::string(c.first) + ".XML"
                                                             : std::string(c.first) + "_" + id_of(c.second) + ".XML";
    EXPECT_EQ(rule.ListFileName(), expected_name);
  }
}

// After a song is parsed, the list holds one "yes" pair for each group list the song belongs to,
// in the order ARTIST, ALBUM, YEAR, GENRE. CurrentFolder is the one pair left out of this check.
TEST_F(NodesTest, SongPairsNameTheGroupLists) {
  RuleNode rule("ALBUM", "Abbey Road", "ALBUM:Abbey Road", 0, "");
  SongNode s(song(0));
  ASSERT_TRUE(rule.Parse(s));
  std::vector<std::string> names;
  for (const CXMLPair& p : rule.list.pairs) {
    if (p.name == "CurrentFolder") continue;
    EXPECT_EQ(p.value, "yes");
    names.push_back(p.name);
  }
  std::vector<std::string> expected = {"ARTIST_" + id_of("The Beatles") + ".XML", "ALBUM_" + id_of("Abbey Road") + ".XML",
                                       "YEAR_" + id_of("1970") + ".XML", "GENRE_" + id_of("Rock") + ".XML"};
  EXPECT_EQ(names, expected);
}

TEST_F(NodesTest, WritesAndLoadsRules) {
  testkit::TempDir lib;
  RuleNode rule("ARTIST", "The Beatles", "ARTIST:The Beatles", 1, "ALBUM");
  SongNode s(song(0));
  rule.Parse(s);
  ASSERT_EQ(rule.SavebyMSXML(lib.str()), 1);
  // The second save also returns 1, and the check below shows that it does not add each attribute
  // a second time.
  ASSERT_EQ(rule.SavebyMSXML(lib.str()), 1);
  std::string file = (lib.path() / rule.ListFileName()).string();
  std::string bytes = read_file(file);
  // Each attribute must appear exactly once. foldermode 1 is written as "yes".
  for (const char* attribute : {" first=\"ARTIST\"", " second=\"The Beatles\"", " third=\"ALBUM\"", " foldermode=\"yes\"",
                                " index=\"ARTIST:The Beatles\"", " ItemName=\"The Beatles\"", " CurrentFolder=\"FAVORITES\""}) {
    std::size_t at = bytes.find(attribute);
    EXPECT_NE(at, std::string::npos) << attribute;
    EXPECT_EQ(bytes.find(attribute, at + 1), std::string::npos) << attribute;
  }

  // A file saved under another letter case is written back under its own name.
  std::filesystem::rename(file, (lib.path() / "tmp").string());
  std::string odd_case = rule.ListFileName();
  // The name is lowered byte by byte. Casting to unsigned char keeps std::tolower defined for
  // bytes above 127.
  for (char& ch : odd_case) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::filesystem::rename((lib.path() / "tmp").string(), (lib.path() / odd_case).string());
  RuleNode loaded;
  EXPECT_TRUE(loaded.LoadRule((lib.path() / odd_case).string()));
  EXPECT_EQ(loaded.first, "ARTIST");
  EXPECT_EQ(loaded.second, "The Beatles");
  EXPECT_EQ(loaded.third, "ALBUM");
  EXPECT_EQ(loaded.index, "ARTIST:The Beatles");
  EXPECT_EQ(loaded.foldermode, 1);
  EXPECT_EQ(loaded.list.items.size(), 1u);
  // A loaded rule keeps the name of the file it came from, not the name it would build itself.
  // Loading does not set Touched.
  EXPECT_EQ(loaded.ListFileName(), odd_case);
  EXPECT_FALSE(loaded.Touched);
}

// A file that is not XML, or that is larger than 64 MiB, still makes LoadRule return true. The
// node then keeps its default values: index "rule", an empty first, and two pairs.
TEST_F(NodesTest, BadListsKeepConstructionValues) {
  testkit::TempDir lib;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"junk.XML", "not xml at all"},
      {"huge.XML", "<Root first=\"ALBUM\">" + std::string((64u << 20), ' ') + "</Root>"},
  };
  for (const Case& c : cases) {
    std::string path = (lib.path() / c.name).string();
    write_file(path, c.bytes);
    RuleNode node;
    EXPECT_TRUE(node.LoadRule(path)) << c.name;
    EXPECT_FALSE(node.loaded());
    EXPECT_EQ(node.index, "rule");
    EXPECT_EQ(node.first, "");
    ASSERT_EQ(node.list.pairs.size(), 2u);  // CurrentFolder, and once more by LoadRule
  }
  // A rule read from a file never writes outside the library folder.
  std::string path = (lib.path() / "evil.XML").string();
  write_file(path, "<Root first=\"../../escape\" second=\"*\" index=\"x\"/>");
  RuleNode evil;
  evil.LoadRule(path);
  EXPECT_EQ(evil.SavebyMSXML(lib.str()), 0);
  EXPECT_FALSE(std::filesystem::exists(lib.path().parent_path() / "escape.XML"));
}

// A FolderNode is written on every SaveNodes call, with MatchAll="yes" and one TITLE per item
// added. A rule loaded from a file and never touched leaves that file byte for byte as it was, yet
// SaveNodes still counts it as 1.
TEST_F(NodesTest, FolderNodesAreAlwaysWrittenUntouchedRulesNever) {
  testkit::TempDir lib;
  FolderNode folder("PLAYLIST.XML", "PLAYLIST", "*", "PLAY_LIST");
  // A folder node takes no songs, so Parse answers false.
  EXPECT_FALSE(folder.Parse(*std::make_unique<SongNode>(song(0))));
  folder.AddItem("Favorites", "PLAYLIST_FAVORITES.XML");
  EXPECT_EQ(folder.SaveNodes(lib.str()), 1);
  std::string written = read_file(lib.path() / "PLAYLIST.XML");
  EXPECT_NE(written.find("MatchAll=\"yes\""), std::string::npos);
  EXPECT_NE(written.find("<TITLE>Favorites</TITLE>"), std::string::npos);
  EXPECT_TRUE(folder.Touched);

  RuleNode rule("ALBUM", "Arrival", "ALBUM:Arrival", 0, "");
  std::string file = (lib.path() / rule.ListFileName()).string();
  write_file(file, "<Root first=\"ALBUM\" second=\"Arrival\" index=\"ALBUM:Arrival\"/>");
  RuleNode loaded;
  loaded.LoadRule(file);
  EXPECT_EQ(loaded.SaveNodes(lib.str()), 1);
  EXPECT_EQ(read_file(file), "<Root first=\"ALBUM\" second=\"Arrival\" index=\"ALBUM:Arrival\"/>");

  // A write that fails leaves the node untouched.
  FolderNode lost("PLAYLIST.XML", "PLAYLIST", "*", "PLAY_LIST");
  // The target folder does not exist, so the write fails and Touched stays false.
  lost.SaveNodes((lib.path() / "missing").string());
  EXPECT_FALSE(lost.Touched);
}

}  // namespace
}  // namespace qbx::common
