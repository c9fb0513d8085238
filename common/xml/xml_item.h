#pragma once
// The record of one media item and the name/value pair of an item-list document.
#include <cstdint>
#include <string>

namespace qbx::common {

// Item kinds; the element name of an item is its kind's name.
enum : std::int32_t {
  kKindNone = 0,
  kKindFolder = 1,
  kKindMusic = 2,
  kKindVideo = 3,
  kKindPicture = 4,
  kKindPlaylist = 5,
  kKindRadio = 6,
};

// Texts are UTF-8 and kept whole (no 260-character cut: a cut path names another file).
struct CXMLItem {
  std::string PATH;
  std::string TITLE;
  std::int64_t FileTime = 0;  // 100 ns units since 1601
  std::int64_t SIZE = 0;
  std::int32_t Kind = kKindNone;
  std::int32_t TagsRead = 0;  // 1 when the tag reader found tags; never in a document
  std::string SONG;
  std::string ARTIST;
  std::string ALBUM;
  std::string YEAR;
  std::string GENRE;
  std::string COMMENT;
  std::string Track;  // never in a document
  std::string PLAYCOUNTS;
  std::string FAVORITES;
  std::string LASTPLAYTIME;
  std::int32_t PROTECTED = 0;
};

struct CXMLPair {
  std::string name;
  std::string value;
};

}  // namespace qbx::common
