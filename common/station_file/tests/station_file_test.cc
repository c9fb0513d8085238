#include "common/station_file/station_file.h"

#include <gtest/gtest.h>

#include <string>

namespace qbx::common::station {
namespace {

// What the broker and the radio control write (the link alone), what an editor saves, and
// playlists in the letter cases found in the wild.
TEST(StationFile, PlaylistOrTheLinkOfItsFirstLine) {
  struct Case {
    std::string text;
    bool playlist;
    const char* link;  // for a text that is no playlist
  } const cases[] = {
      {"http://127.0.0.1:8000/jazz", false, "http://127.0.0.1:8000/jazz"},
      {"http://127.0.0.1:8000/jazz\r\nJazz FM\r\n", false, "http://127.0.0.1:8000/jazz"},
      {"mms://host/a  \t\nrest", false, "mms://host/a"},
      {"http://host/a b", false, "http://host/a b"},  // inner blanks are the link's own
      {"\nhttp://host/late", false, ""},               // the link is the first line
      {"", false, ""},
      {"[playlist]\nNumberOfEntries=1\n", true, nullptr},
      {"[Playlist]\r\nFile1=http://host/c\r\n", true, nullptr},
      {"<ASX version=\"3.0\"><entry/></ASX>", true, nullptr},
      {"<asx", true, nullptr},
      {" [playlist]", false, " [playlist]"},  // begins with it, or is no playlist
      {"[playlis", false, "[playlis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_playlist_text(c.text), c.playlist);
    if (c.link) {
      EXPECT_EQ(link_of(c.text), c.link);
    }
  }
}

}  // namespace
}  // namespace qbx::common::station
