/*
 * Fills a CXMLItem's display fields from a media file. Defaults go in first, then the upper-cased
 * extension picks a reader: ID3 tags for MP3, WMA tags from the platform media reader, and nothing
 * for JPEG or any other kind. Each reader overwrites only the fields the file supplies. TagsRead
 * is set when a tag source was found.
 */
#include "common/utility/id3_reader.h"
#include "common/utility/utility.h"
#include "platform/base/text.h"
#include "platform/media/media_info.h"
#include "platform/sys/unique_fd.h"

#include <fcntl.h>

namespace qbx::common {
namespace {

// SONG starts as the file's base name, so "/Music/song.Mp3" shows "song" when no title is read.
void set_defaults(CXMLItem& item) {
  CUtility::SplitPathToString(item.SONG, item.PATH, kSplitBaseName);
  item.ARTIST = "No Artist";
  item.ALBUM = "No Album";
  item.GENRE = "No Genre";
  item.YEAR = "1970";
  item.Track = "1";
}

}  // namespace

void CUtility::GetMediaInfo(CXMLItem& item) {
  set_defaults(item);
  std::string ext;
  SplitPathToString(ext, item.PATH, kSplitExtension);
  // SplitPath upper-cases the extension, so "a.mp3" and "b.MP3" both take the MP3 path.
  if (ext == "MP3") GetMP3Info(item);
  else if (ext == "WMA") GetWMAInfo(item);
  else if (ext == "JPG" || ext == "JPEG") GetJPEGInfo(item);
}

void CUtility::GetMP3Info(CXMLItem& item) {
  // The fields are reset again, so a direct call that does not go through GetMediaInfo still
  // starts from the defaults.
  set_defaults(item);
  ID3Reader reader;
  // Open gives 1 only when a v1 or v2 tag was found; without one, every field and TagsRead stay as
  // they were.
  if (!reader.Open(item.PATH)) return;
  item.TagsRead = 1;
  reader.GetFrameText(kId3Title, item.SONG);
  reader.GetFrameText(kId3Artist, item.ARTIST);
  reader.GetFrameText(kId3Album, item.ALBUM);
  reader.GetFrameText(kId3Year, item.YEAR);
  reader.GetFrameText(kId3Genre, item.GENRE);
  reader.GetFrameText(kId3Track, item.Track);
  // Once a tag is found, TITLE copies SONG even when SONG is still the base name, as with a tag
  // that has no title frame.
  if (!item.SONG.empty()) item.TITLE = item.SONG;
}

void CUtility::GetWMAInfo(CXMLItem& item) {
  auto tags = media::read_wma_tags(item.PATH);
  if (!tags) return;
  // A value the file does not have keeps its default.
  if (tags->title) item.SONG = *tags->title;
  if (tags->author) item.ARTIST = *tags->author;
  if (tags->album) item.ALBUM = *tags->album;
  if (tags->year) item.YEAR = *tags->year;
  if (tags->genre) item.GENRE = *tags->genre;
  if (tags->track) item.Track = *tags->track;
  // Unlike the MP3 path, TagsRead needs at least one value that is actually present.
  if (tags->title || tags->author || tags->album || tags->year || tags->genre || tags->track) item.TagsRead = 1;
  // TITLE is taken only from the file's own title here, never from the base name.
  if (!item.SONG.empty() && tags->title) item.TITLE = item.SONG;
}

void CUtility::GetJPEGInfo(CXMLItem& item) {
  // Pictures carry nothing the lists show; the file is only opened.
  sys::UniqueFd fd(::open(item.PATH.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace qbx::common
