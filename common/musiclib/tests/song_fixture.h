#pragma once
// Small tagged songs made by ffmpeg for the library's tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/id3_writer.h"
#include "testkit/media_tools.h"

namespace qbx::common::test {

struct Tags {
  std::string title, artist, album, genre;
};

// An MP3 (ID3v2.3) or WMA, chosen by the path's extension; untagged when tags is null.
inline void make_song(const std::string& path, const Tags* tags) {
  bool wma = path.size() > 4 && (path.compare(path.size() - 4, 4, ".WMA") == 0 || path.compare(path.size() - 4, 4, ".wma") == 0);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "0.2"};
  if (wma) args.insert(args.end(), {"-c:a", "wmav2", "-f", "asf"});
  else args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "32k", "-f", "mp3", "-id3v2_version", "3"});
  if (tags) {
    args.insert(args.end(), {"-metadata", "title=" + tags->title, "-metadata", "artist=" + tags->artist,
                             "-metadata", "album=" + tags->album, "-metadata", "genre=" + tags->genre});
  } else if (!wma) {
    args.insert(args.end(), {"-write_id3v1", "0", "-id3v2_version", "0"});
  }
  args.push_back(path);
  ASSERT_TRUE(testkit::run_ffmpeg(args)) << path;
}

// An ID3v2.3 tag with these frames in front of untagged MP3 bytes: many tagged songs
// from one ffmpeg run.
inline std::string tagged_mp3(const std::string& untagged, const Tags& tags) {
  using testkit::id3::text_frame;
  return testkit::id3::tag(3, text_frame("TIT2", tags.title) + text_frame("TPE1", tags.artist) +
                                  text_frame("TALB", tags.album) + text_frame("TCON", tags.genre)) +
         untagged;
}

}  // namespace qbx::common::test
