// CPlaylist over PLS and ASX texts.
#include "transcoder/playlist.h"

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"

namespace qbx::transcoder {
namespace {

// The extension may appear anywhere in the name and in any case, so a query string or a path
// segment after it still counts. The bare word without its dot does not count.
TEST(Playlist, NamesHoldTheExtensionAnywhereInAnyCase) {
  CPlaylist p;
  for (const char* yes : {"a.pls", "http://x/LIST.ASX", "radio.qbx", "x.asx?id=1", "http://h/a.PlS/b"})
    EXPECT_TRUE(p.IsPlaylistName(yes)) << yes;
  // An empty name is refused like any other name without the extension.
  for (const char* no : {"a.mp3", "http://x/asx", "pls", ""}) EXPECT_FALSE(p.IsPlaylistName(no)) << no;
}

// One parse case: a label for the trace, the input text, the expected return code, and the entries
// it must yield, in order.
struct Case {
  const char* what;
  std::string text;
  int result;
  std::vector<std::pair<std::string, std::string>> entries;  // link, title
};

TEST(Playlist, ReadsPlsAndAsx) {
  // Return codes here are 0 when the text is read, even when it is in neither form; -1 for PLS
  // without a usable entry count; and 1 for ASX that is not well-formed. A missing PLS title reads
  // as Stream plus the entry number, and a missing ASX title as empty.
  const Case cases[] = {
      {"pls in order", "[playlist]\nnumberofentries=2\nFile1=http://a/1\nTitle1=One\nFile2=http://a/2\nTitle2=Two\n",
       0, {{"http://a/1", "One"}, {"http://a/2", "Two"}}},
      {"count after the entries, any case, CR LF",
       "[Playlist]\r\nFile1=http://a/1\r\nTitle1=One\r\nFile2=http://a/2\r\nTitle2=Two\r\nNumberOfEntries=2\r\nVersion=2\r\n",
       0, {{"http://a/1", "One"}, {"http://a/2", "Two"}}},
      {"missing titles keep later entries",
       "[playlist]\nNumberOfEntries=3\nFile1=http://a/1\nFile2=http://a/2\nTitle2=Two\nFile3=http://a/3\n",
       0, {{"http://a/1", "Stream 1"}, {"http://a/2", "Two"}, {"http://a/3", "Stream 3"}}},
      {"count larger than the entries", "[playlist]\nNumberOfEntries=5\nFile1=http://a/1\nTitle1=T\n", 0,
       {{"http://a/1", "T"}}},
      {"count 0", "[playlist]\nNumberOfEntries=0\nFile1=http://a/1\n", 0, {}},
      {"no count", "[playlist]\nFile1=http://a/1\n", -1, {}},
      {"negative count", "[playlist]\nNumberOfEntries=-1\nFile1=http://a/1\n", -1, {}},
      {"neither form", "#EXTM3U\nhttp://a/1\n", 0, {}},
      {"asx, first href of each entry",
       "<ASX version=\"3.0\"><Title>List</Title>"
       "<Entry><Title>One</Title><Ref HREF=\"mms://a/1\"/><Ref href=\"mms://a/1b\"/></Entry>"
       "<entry><title>Two</title><ref href=\"http://a/2\"/><ref href=\"http://a/2b\"/></entry></ASX>",
       0, {{"mms://a/1", "One"}, {"http://a/2", "Two"}}},
      {"asx entry without a title keeps the next title in place",
       "<asx><entry><ref href=\"http://a/1\"/></entry><entry><title>Two</title><ref href=\"http://a/2\"/></entry></asx>",
       0, {{"http://a/1", ""}, {"http://a/2", "Two"}}},
      {"asx entry without a link adds nothing",
       "<asx><entry><title>None</title></entry><entry><title>Two</title><ref href=\"http://a/2\"/></entry></asx>", 0,
       {{"http://a/2", "Two"}}},
      {"asx entry inside an entry and a title in a child element",
       "<asx><x><entry><title><b>One</b></title><entry><ref href=\"http://in/1\"/></entry>"
       "<ref href=\"http://a/1\"/></entry></x></asx>",
       0, {{"http://in/1", "One"}}},
      {"asx not well-formed", "<asx><entry><ref href=\"http://a/1\"></entry>", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh CPlaylist for each case, so entries never carry over from one case to the next.
    CPlaylist p;
    EXPECT_EQ(p.LoadPlaylistText("list", c.text), c.result);
    ASSERT_EQ(p.GetEntryCount(), int(c.entries.size()));
    for (int i = 0; i < p.GetEntryCount(); ++i) {
      EXPECT_EQ(p.GetEntryLink(i), c.entries[std::size_t(i)].first);
      EXPECT_EQ(p.GetEntryTitle(i), c.entries[std::size_t(i)].second);
    }
    // Indexes before the first entry and past the last give empty strings rather than failing.
    EXPECT_EQ(p.GetEntryLink(-1), "");
    EXPECT_EQ(p.GetEntryTitle(p.GetEntryCount()), "");
  }
}

// A hostile list nests far deeper than any real one; reading it must not run out of stack.
TEST(Playlist, ReadsDeeplyNestedAsx) {
  // Used as the depth of the wrapper elements, of the nested titles and of the elements around the
  // ref.
  constexpr int kDepth = 20000;
  std::string text = "<asx>";
  for (int i = 0; i < kDepth; ++i) text += "<x>";
  text += "<entry>";
  // The title text sits inside 20000 nested title elements and must still be found as the entry's
  // title.
  for (int i = 0; i < kDepth; ++i) text += "<title>";
  text += "T";
  for (int i = 0; i < kDepth; ++i) text += "</title>";
  // The ref lies 20000 elements below its entry and must still count as that entry's first link.
  for (int i = 0; i < kDepth; ++i) text += "<y>";
  text += "<ref href=\"http://deep/1\"/>";
  for (int i = 0; i < kDepth; ++i) text += "</y>";
  text += "</entry>";
  for (int i = 0; i < kDepth; ++i) text += "</x>";
  text += "<entry><ref href=\"http://a/2\"/></entry></asx>";
  // Keeps the text under the read bound, so that a cut text cannot be what drops the second entry.
  ASSERT_LT(text.size(), kPlaylistMaxBytes);
  CPlaylist p;
  EXPECT_EQ(p.LoadPlaylistText("list", text), 0);
  ASSERT_EQ(p.GetEntryCount(), 2);
  EXPECT_EQ(p.GetEntryLink(0), "http://deep/1");
  EXPECT_EQ(p.GetEntryTitle(0), "T");
  EXPECT_EQ(p.GetEntryLink(1), "http://a/2");
}

TEST(Playlist, LoadsFilesAndReportsUnreadableOnes) {
  testkit::TempDir dir;
  const std::string file = dir.str() + "/a.pls";
  testkit::write_file(file, "[playlist]\nNumberOfEntries=1\nFile1=http://a/1\nTitle1=T\n");
  CPlaylist p;
  // The first argument becomes the list's name, separate from the path it is read from, as name()
  // shows.
  EXPECT_EQ(p.LoadPlaylist("http://x/a.pls", file), 0);
  EXPECT_EQ(p.GetEntryCount(), 1);
  EXPECT_EQ(p.name(), "http://x/a.pls");
  // A missing file gives a nonzero result.
  EXPECT_NE(p.LoadPlaylist("n", dir.str() + "/missing.pls"), 0);
  // Past the bound the text is cut: the entry after it is not read.
  testkit::write_file(file, "[playlist]\nNumberOfEntries=1\n" + std::string(kPlaylistMaxBytes, '#') +
                                "\nFile1=http://a/1\n");
  EXPECT_EQ(p.LoadPlaylist("n", file), 0);
  // With File1 cut away, NumberOfEntries=1 still reads as success with no entries, as in the
  // earlier case where the count is larger than the entries.
  EXPECT_EQ(p.GetEntryCount(), 0);
}

}  // namespace
}  // namespace qbx::transcoder
