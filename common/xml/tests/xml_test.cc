/*
 * Tests CXML loading and saving against files in a temporary folder. Saved documents are checked
 * with xmllint and a Python ElementTree script, so another reader must see the same structure. It
 * also covers the legacy form, bad input, file permissions, escape tokens, and the in-memory item
 * and pair operations. The fixture pins LC_ALL to C so formatted date texts are predictable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/utility/tests/pack_fixture.h"
#include "common/xml/xml.h"
#include "platform/base/file_time.h"
#include "testkit/fifo.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using testkit::read_file;
using testkit::write_file;

// 1182433207640 ms after the Unix epoch as a file time; the same number is the DATE text the
// loader reads and Save writes.
constexpr std::int64_t kDate2007 = base::kUnixEpochFileTime + 1182433207640LL * base::kFileTimeUnitsPerMs;

class XmlTest : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return (dir_.path() / name).string(); }
  // Runs a shell check on a saved file; true when it exits 0.
  static bool check(const std::string& command) { return std::system(command.c_str()) == 0; }
  testkit::TempDir dir_;
  testkit::ScopedEnv locale_{"LC_ALL", "C"};
};

TEST_F(XmlTest, LoadsPairsItemsAndKinds) {
  write_file(file("a.xml"),
             "<?xml version='1.0' encoding='UTF-8'?>\n"
             "<Root CurrentFolder='/media/x' SortType='NAME'>\n"
             "  <!-- a comment -->text<?pi data?>\n"
             "  <music><TITLE>t</TITLE><PATH>/m/a.mp3</PATH><DATE>1182433207640</DATE>"
             "<SIZE>123</SIZE><PROTECTED>0007</PROTECTED>"
             "<TAG><SONG>s</SONG><ARTIST>a</ARTIST><PLAYCOUNTS>3</PLAYCOUNTS></TAG></music>\n"
             "  <OTHER><PATH>p</PATH><SONG>not read without TAG</SONG></OTHER>\n"
             "</Root>\n");
  CXML list;
  // The root's two attributes become two pairs in document order. Lower-case music still yields
  // the MUSIC kind, and OTHER yields kKindNone; its SONG is ignored because it lies outside TAG.
  ASSERT_EQ(list.Load(file("a.xml"), 0), 1);
  ASSERT_EQ(list.pairs.size(), 2u);
  EXPECT_EQ(list.pairs[0].name, "CurrentFolder");
  EXPECT_EQ(list.pairs[0].value, "/media/x");
  ASSERT_EQ(list.items.size(), 2u);
  const CXMLItem& m = list.items[0];
  EXPECT_EQ(m.Kind, kKindMusic);
  EXPECT_EQ(m.TITLE, "t");
  EXPECT_EQ(m.PATH, "/m/a.mp3");
  EXPECT_EQ(m.FileTime, kDate2007);
  EXPECT_EQ(m.SIZE, 123);
  EXPECT_EQ(m.PROTECTED, 7);
  EXPECT_EQ(m.SONG, "s");
  EXPECT_EQ(m.PLAYCOUNTS, "3");
  EXPECT_EQ(list.items[1].Kind, kKindNone);
  EXPECT_EQ(list.items[1].SONG, "");

  // The pair list is not emptied by a second load.
  ASSERT_EQ(list.Load(file("a.xml"), 0), 1);
  EXPECT_EQ(list.pairs.size(), 4u);
  EXPECT_EQ(list.items.size(), 2u);
}

TEST_F(XmlTest, RootWithoutChildrenIsAnEmptyList) {
  write_file(file("e.xml"), "<Root CurrentFolder='FAVORITES'/>");
  CXML list;
  ASSERT_EQ(list.Load(file("e.xml")), 1);
  EXPECT_TRUE(list.items.empty());
  ASSERT_EQ(list.pairs.size(), 1u);
}

TEST_F(XmlTest, BadInputFailsOrIsLeftOut) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    std::size_t items;
  } cases[] = {
      {"malformed", "<Root><MUSIC></Root>", 0, 0},
      {"empty", "", 0, 0},
      {"not xml", "\x00\x01\x02", 0, 0},
      {"bad utf8", "<Root><MUSIC><PATH>a\xFF</PATH></MUSIC><MUSIC><PATH>ok</PATH></MUSIC></Root>", 1, 1},
      {"control char", "<Root><MUSIC><PATH>a&#1;</PATH></MUSIC><MUSIC><PATH>ok</PATH></MUSIC></Root>", 1, 1},
      {"date past range", "<Root><MUSIC><PATH>ok</PATH><DATE>99999999999999999999</DATE></MUSIC></Root>", 1, 1},
  };
  for (const auto& c : cases) {
    write_file(file("bad.xml"), c.bytes);
    CXML list;
    EXPECT_EQ(list.Load(file("bad.xml")), c.result) << c.name;
    EXPECT_EQ(list.items.size(), c.items) << c.name;
    // Items that survive keep FileTime 0, including the one with an out-of-range DATE. The invalid
    // UTF-8 and control-character items are dropped, leaving only the ok one.
    if (!list.items.empty()) {
      EXPECT_EQ(list.items.back().FileTime, 0) << c.name;
    }
  }
  CXML list;
  EXPECT_EQ(list.Load(file("missing.xml")), 0);
  // Larger than any list we write: refused before it is read.
  std::string big = file("big.xml");
  write_file(big, "<Root/>");
  // truncate grows the file to one byte past the limit, so Load must refuse it by its size.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxListFileBytes + 1)), 0);
  EXPECT_EQ(list.Load(big), 0);
  // A FIFO in the list's place fails at once.
  int result = -1;
  // Runs Load with a FIFO at the list's path; Load must return 0 rather than block on it.
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(file("fifo.xml"), [&] { result = list.Load(file("fifo.xml")); }));
  EXPECT_EQ(result, 0);
}

TEST_F(XmlTest, SavesTheDocumentOthersCanRead) {
  CXML list;
  list.AddPair("CurrentFolder", "A");
  list.AddPair("CurrentFolder", "B");
  list.AddPair("WorkFolder");
  // before_1970 is one unit before the epoch, so its DATE is written as 0 and its DATESTRING is
  // left empty. Loaded back, it becomes the epoch itself.
  std::int64_t size = 10, before_1970 = base::kUnixEpochFileTime - 1;
  std::int64_t when = kDate2007;
  list.AddFile(kKindFolder, "/m/dir", 0, "Dir", &size, &when);
  list.AddFile(kKindMusic, "/m/nothing.mp3", 7, "Song & <Co>", &size, &before_1970);
  // A kind-0 item, saved under the generic ITEM name with neither TAG nor PROTECTED.
  list.items.push_back(CXMLItem{});
  list.items.back().PATH = "/m/kind0";
  // items[1] is the music item, because the folder was placed first. A non-empty SONG makes its
  // TAG be written with all nine children, empty ones included.
  list.items[1].SONG = "s";
  list.items[1].ARTIST.clear();
  std::string longest(300, 'x');
  list.items[2].TITLE = longest;
  ASSERT_EQ(list.Save(file("s.xml"), 0), 1);

  std::string text = read_file(file("s.xml"));
  EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes'?>", 0), 0u);
  EXPECT_EQ(text.find("DURATION"), std::string::npos);
  EXPECT_TRUE(check("xmllint --noout " + file("s.xml")));
  // Element order, attribute values and field texts as another reader sees them.
  std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "assert r.tag == 'Root' and r.attrib == {'CurrentFolder': 'B', 'WorkFolder': ''}, r.attrib\n"
      "f, m, o = list(r)\n"
      "assert f.tag == 'FOLDER' and [c.tag for c in f] == ['TITLE','PATH','DATE','DATESTRING'], [c.tag for c in f]\n"
      "assert f.find('DATE').text == '1182433207640' and f.find('DATESTRING').text == '06/21/07 13:40'\n"
      "assert [c.tag for c in m] == ['TITLE','PATH','DATE','DATESTRING','PROTECTED','SIZE','TAG']\n"
      "assert m.find('TITLE').text == 'Song & <Co>' and m.find('PROTECTED').text == '0007'\n"
      "assert m.find('DATE').text == '0' and m.find('DATESTRING').text is None\n"
      "assert [c.tag for c in m.find('TAG')] == ['SONG','ARTIST','ALBUM','YEAR','GENRE','COMMENT','PLAYCOUNTS','LASTPLAYTIME','FAVORITES']\n"
      "assert o.tag == 'ITEM' and o.find('TAG') is None and o.find('PROTECTED') is None\n"
      "assert len(o.find('TITLE').text) == 300\n";
  write_file(file("check.py"), script);
  EXPECT_TRUE(check("python3 " + file("check.py") + " " + file("s.xml")));

  std::string value;
  // The attribute holds B, the later value, but GetPair returns the first pair's A, and names
  // compare case-sensitively.
  EXPECT_EQ(list.GetPair("CurrentFolder", &value), 1);
  EXPECT_EQ(value, "A");
  EXPECT_EQ(list.GetPair("currentfolder", &value), 0);

  CXML back;
  ASSERT_EQ(back.Load(file("s.xml")), 1);
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[0].FileTime, kDate2007);
  EXPECT_EQ(back.items[1].PROTECTED, 7);
  EXPECT_EQ(back.items[1].TITLE, "Song & <Co>");
  EXPECT_EQ(back.items[1].FileTime, base::kUnixEpochFileTime);
  EXPECT_EQ(back.items[2].TITLE, longest);
  // Nothing but the list itself is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_TRUE(e.path().filename() == "s.xml" || e.path().filename() == "check.py") << e.path();
  }
}

// Lists may carry protection numbers: a new one is the owner's alone, one saved over keeps
// what its owner and group had (a group the servers' user is in may read it), never others'.
TEST_F(XmlTest, SavedFilesAreNotForOthers) {
  namespace fs = std::filesystem;
  CXML list;
  list.AddFile(kKindFolder, "/m/dir", 7, "Dir", nullptr, nullptr);
  ASSERT_EQ(list.Save(file("new.xml")), 1);
  EXPECT_EQ(fs::status(file("new.xml")).permissions(), fs::perms{0600});
  struct Case {
    unsigned before, after;
  } cases[] = {{0640, 0640}, {0660, 0660}, {0646, 0640}, {0604, 0600}, {0400, 0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(file("old.xml"), "x");
    fs::permissions(file("old.xml"), fs::perms{c.before});
    ASSERT_EQ(list.Save(file("old.xml")), 1);
    EXPECT_EQ(fs::status(file("old.xml")).permissions(), fs::perms{c.after});
    EXPECT_NE(read_file(file("old.xml")).find("/m/dir"), std::string::npos);
  }
}

TEST_F(XmlTest, TextsRoundTripWhole) {
  // Markup characters, both quotes, CR LF, a tab, a CDATA terminator and a two-byte UTF-8 letter
  // must all survive save and load. The whitespace-only TITLE checks that blanks are kept.
  const std::string odd = "a&b<c>d\"e'f\r\ng\th  ]]> \xC3\xA9";
  CXML list;
  list.AddPair("Odd", odd);
  std::int64_t zero = 0;
  list.AddFile(kKindMusic, "/m/" + odd, 0, odd.c_str(), &zero, &zero);
  list.items[0].COMMENT = odd;
  list.items[0].TITLE = "  ";
  ASSERT_EQ(list.Save(file("o.xml")), 1);
  EXPECT_TRUE(check("xmllint --noout " + file("o.xml")));
  CXML back;
  ASSERT_EQ(back.Load(file("o.xml")), 1);
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0].PATH, "/m/" + odd);
  EXPECT_EQ(back.items[0].COMMENT, odd);
  EXPECT_EQ(back.items[0].TITLE, "  ");
  std::string value;
  ASSERT_EQ(back.GetPair("Odd", &value), 1);
  EXPECT_EQ(value, odd);
}

TEST_F(XmlTest, TheEngineWritesNoDuration) {
  std::string mpg = file("a.mpg");
  testkit::write_file(mpg, testing::pack_stream(90000, 5490000, 4, 500));
  CXML list;
  // Null size and time make AddFile read both from the file system, hence SIZE above 0. Even for
  // an MPEG, this build's list carries no DURATION.
  list.AddFile(kKindVideo, mpg, 0, nullptr, nullptr, nullptr);
  EXPECT_GT(list.items[0].SIZE, 0);
  ASSERT_EQ(list.Save(file("s.xml")), 1);
  EXPECT_EQ(read_file(file("s.xml")).find("DURATION"), std::string::npos);
}

TEST_F(XmlTest, SaveLeavesOutWhatXmlCannotHold) {
  CXML list;
  std::int64_t zero = 0;
  // The control character in this path makes the item unsavable; it is left out while the save
  // still succeeds.
  list.AddFile(kKindMusic, "/m/bad\x01.mp3", 0, "t", &zero, &zero);
  list.AddFile(kKindMusic, "/m/good.mp3", 0, "t", &zero, &zero);
  ASSERT_EQ(list.Save(file("s.xml")), 1);
  CXML back;
  ASSERT_EQ(back.Load(file("s.xml")), 1);
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0].PATH, "/m/good.mp3");

  CXML pairs;
  // A name containing spaces is no XML attribute name, so the whole save fails before any file is
  // written.
  pairs.AddPair("not a name", "v");
  EXPECT_EQ(pairs.Save(file("p.xml")), 0);
  EXPECT_FALSE(std::filesystem::exists(file("p.xml")));
  EXPECT_EQ(pairs.Save(file("no/such/folder.xml")), 0);
}

TEST_F(XmlTest, ReadsTheLegacyForm) {
  write_file(file("l.xml"),
             "<FAVORITES><VIDEO><PATH>/v/a.mpg</PATH><TITLE>A</TITLE>"
             "<DATE>06/21/2007 13:40:07</DATE><SIZE>99</SIZE></VIDEO>"
             "<PICTURE><PATH>/p</PATH><DATE>garbage</DATE></PICTURE></FAVORITES>");
  CXML list;
  // In the legacy form, the root's name becomes the CurrentFolder pair. The date text has whole
  // seconds, so the time is kDate2007 less its 640 ms, and an unreadable DATE gives 0.
  ASSERT_EQ(list.Load(file("l.xml"), 1), 1);
  ASSERT_EQ(list.pairs.size(), 1u);
  EXPECT_EQ(list.pairs[0].name, "CurrentFolder");
  EXPECT_EQ(list.pairs[0].value, "FAVORITES");
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].Kind, kKindVideo);
  EXPECT_EQ(list.items[0].FileTime, kDate2007 - 640 * base::kFileTimeUnitsPerMs);
  EXPECT_EQ(list.items[0].SIZE, 99);
  EXPECT_EQ(list.items[1].FileTime, 0);
}

TEST(UnescapePath, ReplacesEveryToken) {
  // Each token appears twice to show that every occurrence is replaced, not only the first.
  auto token = [](int n) { return "._" + std::string(static_cast<std::size_t>(n), '-') + ".-_"; };
  const char* expected[] = {"!", "`", "~", "^", "%", "]", "[", "}", "{", "&", " ", "\\", ":\\",
                            ")", "(", ",", "#", "$", ";", "@", "=", "+", "'", "?",
                            "\xC2\xB0", "\xC2\xB4"};
  for (int n = 1; n <= 26; ++n) {
    EXPECT_EQ(CXML::UnescapePath("a" + token(n) + "b" + token(n)), std::string("a") + expected[n - 1] + "b" + expected[n - 1]) << n;
  }
  // The result relies on the 13-hyphen token standing for a colon and backslash, and the 11-hyphen
  // one for a space.
  EXPECT_EQ(CXML::UnescapePath("C._-------------.-_Music._-----------.-_Box"), "C:\\Music Box");
  // "._x" lacks the closing ".-_", so it is no token and is kept as is.
  EXPECT_EQ(CXML::UnescapePath("plain/path._x"), "plain/path._x");
}

TEST(ItemList, AddFilePlacesFoldersFirst) {
  struct Case {
    std::vector<std::int32_t> before;
    std::int32_t kind;
    std::size_t index;
  } cases[] = {
      {{kKindFolder, kKindMusic, kKindFolder}, kKindFolder, 1},
      {{kKindMusic, kKindFolder}, kKindFolder, 0},
      {{kKindFolder, kKindFolder}, kKindFolder, 2},
      {{kKindFolder, kKindMusic}, kKindMusic, 2},
      {{}, kKindFolder, 0},
  };
  std::int64_t zero = 0;
  // A new folder goes before the first non-folder, or at the end when there is none; other kinds
  // go to the end. TITLE falls back to the base name without its extension.
  for (const auto& c : cases) {
    CXML list;
    for (auto k : c.before) {
      list.items.push_back(CXMLItem{});
      list.items.back().Kind = k;
    }
    list.AddFile(c.kind, "/new/Name.ext", 0, nullptr, &zero, &zero);
    ASSERT_EQ(list.items.size(), c.before.size() + 1);
    EXPECT_EQ(list.items[c.index].PATH, "/new/Name.ext");
    EXPECT_EQ(list.items[c.index].TITLE, "Name");
  }
}

TEST(ItemList, RemoveAndFind) {
  CXML list;
  std::int64_t zero = 0;
  list.AddFile(kKindMusic, "/m/Song.mp3", 0, "Title", &zero, &zero);
  list.AddFile(kKindMusic, "/m/song.mp3", 0, "other", &zero, &zero);
  // AddFile puts the folder first, so the list is Dir, Song.mp3, song.mp3.
  list.AddFile(kKindFolder, "/m/Dir", 0, "D", &zero, &zero);
  EXPECT_EQ(list.FindItem("TITLE", 0), 1);
  EXPECT_EQ(list.FindItem("/M/DIR", 1), 1);
  EXPECT_EQ(list.FindItem("/m/song.mp3", 1), 0);  // not a folder
  // The exact path goes first, the other letter case only when none matches exactly.
  EXPECT_EQ(list.RemoveItem(kKindVideo, "/m/song.mp3"), 1);
  // Removing the exact /m/song.mp3 leaves Song.mp3 at index 1; the video kind passed in is not
  // consulted.
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].PATH, "/m/Song.mp3");
  // With no exact match, the case-insensitive pass removes Song.mp3.
  EXPECT_EQ(list.RemoveItem(0, "/M/SONG.MP3"), 1);
  EXPECT_EQ(list.RemoveItem(0, "/m/none"), 0);
  EXPECT_EQ(list.RemoveAll(), 1);
  EXPECT_TRUE(list.items.empty());
}

}  // namespace
}  // namespace qbx::common
