/*
 * Checks the pure naming rules of the program's entries: the output name and kind for a media
 * file, the text handed to the transcoder for a station file, and the menu label for a favourite
 * folder. Each test walks a table of inputs, one expectation per row.
 */
#include "tools/offlinetranscode/entry_names.h"

#include <gtest/gtest.h>

namespace qbx::offline {
namespace {

// A video suffix anywhere gives ".mpg" and cuts the name at its first one, so "a.avi.wma" becomes
// "a.mpg"; any other name gives an empty name.
TEST(EntryNames, OutputNameIsLowerCasedWithItsKind) {
  struct Case {
    const char* entry;
    const char* name;
    bool audio;
  } const cases[] = {
      {"Movie.AVI", "movie.mpg", false},
      {"Song.WMA", "song.mp3", true},
      {"clip.wmv", "clip.mpg", false},
      {"Jazz.Qbx", "jazz.mp3", true},
      {"a.avi.wma", "a.mpg", false},  // video suffixes win, at their first place
      {"x.wmv.y.avi", "x.mpg", false},
      {"notes.txt", "", false},
  };
  for (const Case& c : cases) {
    const OutputName out = output_name(c.entry);
    EXPECT_EQ(out.name, c.name) << c.entry;
    EXPECT_EQ(out.audio, c.audio) << c.entry;
  }
  // Station files are recognised by suffix without regard to case.
  EXPECT_TRUE(is_station_file("JAZZ.QBX"));
  EXPECT_FALSE(is_station_file("jazz.mp3"));
}

// The first line is used with trailing spaces, tabs and line ends dropped. A head that opens as a
// "[Playlist]" or ASX document yields the station file's path instead.
TEST(EntryNames, StationTextIsTheFirstLineOrThePlaylistsPath) {
  struct Case {
    std::string head;
    const char* text;
  } const cases[] = {
      {"http://127.0.0.1:8000/jazz\r\nJazz FM\r\n", "http://127.0.0.1:8000/jazz"},
      {"http://host/a  \t\nrest", "http://host/a"},
      {"http://host/b", "http://host/b"},
      {"", ""},
      {"[Playlist]\nFile1=http://host/c\n", "/m/s.qbx"},
      {"<ASX version=\"3.0\"><entry/></asx>", "/m/s.qbx"},
  };
  for (const Case& c : cases) EXPECT_EQ(station_text(c.head, "/m/s.qbx"), c.text) << c.head;
}

// One trailing slash is dropped before the last component is taken; "/" stays "/", and "/a//"
// leaves an empty label.
TEST(EntryNames, FavoriteLabelIsTheLastComponent) {
  struct Case {
    const char* folder;
    const char* label;
  } const cases[] = {
      {"/home/u/Videos", "Videos"}, {"/home/u/Videos/", "Videos"}, {"/", "/"}, {"Music", "Music"}, {"/a//", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(favorite_label(c.folder), c.label) << c.folder;
}

}  // namespace
}  // namespace qbx::offline
