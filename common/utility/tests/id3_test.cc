/*
 * Tests the ID3 path through GetMediaInfo on hand-made tag bytes and on files written by ffmpeg,
 * and checks the v1 genre table. Each case writes a file, reads it into a CXMLItem and compares
 * all eight fields, naming the case when one fails. The hand-made cases cover v1 trailers, v2.2,
 * v2.3 and v2.4 frames, text encodings, the 259-unit cut, and frames or tags that run past the tag
 * or past the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/utility/id3_reader.h"
#include "common/utility/utility.h"
#include "platform/base/text.h"
#include "testkit/fifo.h"
#include "testkit/id3_writer.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using testkit::id3::frame;

// Builds UTF-16LE bytes, low byte first, with an optional FF FE byte-order mark in front.
std::string utf16le(const std::u16string& s, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : s) out.push_back(static_cast<char>(c & 0xFF)), out.push_back(static_cast<char>(c >> 8));
  return out;
}

// Builds a 128-byte v1 trailer: "TAG", the title from offset 3, the artist at 33, the year at 93
// and the genre byte at 127, with the album left all zeros. It is preceded by 200 bytes of 0x55,
// so the file does not begin with a v2 header.
std::string trailer(const std::string& title, unsigned char genre) {
  std::string t = "TAG" + title;
  t.resize(128, '\0');
  t.replace(33, 6, "Artist");
  t.replace(93, 4, "1999");
  t[127] = static_cast<char>(genre);
  return std::string(200, '\x55') + t;
}

// Expected values in the order expect_item checks them; tags_read is the expected TagsRead.
struct Expect {
  std::string song, artist, album, year, genre, track, title;
  int tags_read;
};

// Runs the whole dispatch by extension, not the ID3 reader alone.
CXMLItem info(const std::string& path) {
  CXMLItem item;
  item.PATH = path;
  CUtility::GetMediaInfo(item);
  return item;
}

void expect_item(const CXMLItem& i, const Expect& e, const std::string& name) {
  EXPECT_EQ(i.SONG, e.song) << name;
  EXPECT_EQ(i.ARTIST, e.artist) << name;
  EXPECT_EQ(i.ALBUM, e.album) << name;
  EXPECT_EQ(i.YEAR, e.year) << name;
  EXPECT_EQ(i.GENRE, e.genre) << name;
  EXPECT_EQ(i.Track, e.track) << name;
  EXPECT_EQ(i.TITLE, e.title) << name;
  EXPECT_EQ(i.TagsRead, e.tags_read) << name;
}

TEST(Id3, HandMadeTags) {
  testkit::TempDir dir;
  // 300 copies of é, each one UTF-16 unit, so the text is longer than the 259-unit cut.
  std::u16string long_title(300, u'\u00e9');
  // 258 units followed by a surrogate pair at units 259–260. A cut at 259 would split the pair, so
  // the expected text drops the pair and the tail and keeps the 258 'a's.
  std::u16string pair_at_cut(258, u'a');
  pair_at_cut += u"\U0001F3B5tail";
  std::string audio(64, '\0');
  // In "19 bytes" the header has nothing after it, so Open fails: the defaults stay, TITLE is
  // empty and TagsRead is 0. "v1 genre 17" turns a Latin-1 é into UTF-8 and gives album "" from
  // the empty field. Genre 200 is outside the table, so the default genre stays. "frame past the
  // file" declares a tag larger than the file, and the reader still finds a tag.
  struct Case {
    const char* name;
    std::string bytes;
    Expect expect;
  } cases[] = {
      {"19 bytes", "ID3\x03" + std::string(15, '\0'), {"f", "No Artist", "No Album", "1970", "No Genre", "1", "", 0}},
      {"v1 genre 17", trailer("Caf\xE9", 17), {"Caf\xC3\xA9", "Artist", "", "1999", "Rock", "1", "Caf\xC3\xA9", 1}},
      {"v1 genre 200", trailer("T", 200), {"T", "Artist", "", "1999", "No Genre", "1", "T", 1}},
      {"v2.3 TYER only", testkit::id3::tag(3, frame(3, "TYER", std::string("\0" "2004", 5)) + frame(3, "TIT2", std::string("\0t", 2))) + audio,
       {"t", "No Artist", "No Album", "1970", "No Genre", "1", "t", 1}},
      {"v2.3 TIT2 of 300 UTF-16", testkit::id3::tag(3, frame(3, "TIT2", "\x01" + utf16le(long_title, true))) + audio,
       {base::utf16_to_utf8(long_title.substr(0, 259)), "No Artist", "No Album", "1970", "No Genre", "1",
        base::utf16_to_utf8(long_title.substr(0, 259)), 1}},
      {"pair not split", testkit::id3::tag(3, frame(3, "TIT2", "\x01" + utf16le(pair_at_cut, false))) + audio,
       {std::string(258, 'a'), "No Artist", "No Album", "1970", "No Genre", "1", std::string(258, 'a'), 1}},
      {"v2.4 syncsafe and UTF-16BE", testkit::id3::tag(4, frame(4, "TPE1", std::string("\x02\x00\x41\x00\x42", 5)) +
                                                 frame(4, "TALB", "\x03" + std::string(200, 'x')) +
                                                 frame(4, "TDRC", std::string("\x00" "2001", 5))) + audio,
       {"f", "AB", std::string(200, 'x'), "2001", "No Genre", "1", "f", 1}},
      {"v2.2", testkit::id3::tag(2, frame(2, "TT2", std::string("\0Old", 4)) + frame(2, "TYE", std::string("\0" "1990", 5)) +
                         frame(2, "TCO", std::string("\0Rock", 5))) + audio,
       {"Old", "No Artist", "No Album", "1990", "No Genre", "1", "Old", 1}},
      {"frame past the tag", testkit::id3::tag(3, frame(3, "TPE1", std::string("\0Fine", 5)) + frame(3, "TIT2", "\0" + std::string(100, 'x')).substr(0, 30)) + std::string(500, 'y'),
       {"f", "Fine", "No Album", "1970", "No Genre", "1", "f", 1}},
      {"tag larger than a read", testkit::id3::tag(3, frame(3, "PRIV", std::string(1200000, 'p')) + frame(3, "TIT2", std::string("\0Big", 4))) + audio,
       {"Big", "No Artist", "No Album", "1970", "No Genre", "1", "Big", 1}},
      {"frame past the file", "ID3\x03" + std::string(2, '\0') + std::string("\x00\x00\x10\x00", 4) + frame(3, "TIT2", std::string("\0abc", 4)).substr(0, 12),
       {"f", "No Artist", "No Album", "1970", "No Genre", "1", "f", 1}},
  };
  // Every case rewrites the same f.mp3, so each case reads only its own bytes.
  for (const auto& c : cases) {
    std::string path = (dir.path() / "f.mp3").string();
    testkit::write_file(path, c.bytes);
    expect_item(info(path), c.expect, c.name);
  }
  // A FIFO in the file's place gives no tag at once.
  const auto fifo = dir.path() / "fifo.mp3";
  int result = -1;
  // Open on a FIFO must return instead of waiting for a writer, and must report that no tag was
  // found.
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(fifo, [&] {
    ID3Reader reader;
    result = reader.Open(fifo);
  }));
  EXPECT_EQ(result, 0);
}

// Needs ffmpeg on the PATH. The v2.3 case expects the default year, while v2.4 and WMA expect 2001
// from the same date metadata.
TEST(Id3, FilesMadeByFfmpeg) {
  testkit::TempDir dir;
  const std::string meta =
      " -metadata title='Caf\xC3\xA9 Song' -metadata artist=Someone -metadata album=Record"
      " -metadata genre=Jazz -metadata date=2001 -metadata track=3/12 ";
  struct Case {
    const char* name;
    std::string args;
    const char* file;
    Expect expect;
  } cases[] = {
      {"v2.3", "-c:a libmp3lame -id3v2_version 3", "a.mp3",
       {"Caf\xC3\xA9 Song", "Someone", "Record", "1970", "Jazz", "3/12", "Caf\xC3\xA9 Song", 1}},
      {"v2.4", "-c:a libmp3lame -id3v2_version 4", "b.MP3",
       {"Caf\xC3\xA9 Song", "Someone", "Record", "2001", "Jazz", "3/12", "Caf\xC3\xA9 Song", 1}},
      {"wma", "-metadata WM/Year=2001 -c:a wmav2", "c.wma", {"Caf\xC3\xA9 Song", "Someone", "Record", "2001", "Jazz", "3/12", "Caf\xC3\xA9 Song", 1}},
  };
  for (const auto& c : cases) {
    std::string path = (dir.path() / c.file).string();
    // One second of silent mono audio carrying the metadata; the path is single-quoted for the
    // shell.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 1 " + meta +
                      c.args + " '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    expect_item(info(path), c.expect, c.name);
  }
  // A file of another kind keeps the defaults; a picture adds nothing.
  std::string other = (dir.path() / "clip.jpeg").string();
  testkit::write_file(other, "not a picture");
  // "clip.jpeg" takes the JPEG branch: SONG is the base name "clip", TITLE stays empty and
  // TagsRead stays 0.
  expect_item(info(other), {"clip", "No Artist", "No Album", "1970", "No Genre", "1", "", 0}, "jpeg");
}

// The ends of the table are 0 and 147; one past the end gives null.
TEST(Id3, GenreTable) {
  EXPECT_STREQ(id3_genre_name(0), "Blues");
  EXPECT_STREQ(id3_genre_name(17), "Rock");
  EXPECT_STREQ(id3_genre_name(79), "Hard Rock");
  EXPECT_STREQ(id3_genre_name(80), "Folk");
  EXPECT_STREQ(id3_genre_name(147), "Synthpop");
  EXPECT_EQ(id3_genre_name(148), nullptr);
}

}  // namespace
}  // namespace qbx::common
