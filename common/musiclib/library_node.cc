/*
 * SongNode reads a song file's size, time and tags once when built and answers the library rules'
 * attribute questions from them. WriteSong puts the song into a CXML list either as a MUSIC item
 * or, when grouped, as one FOLDER entry per distinct value that points at that value's list, which
 * GroupListName names from the id the XmlMap functions give the value.
 */
#include "common/musiclib/library_node.h"

#include <cstdio>

#include "common/musiclib/xml_map.h"
#include "common/utility/utility.h"
#include "platform/base/file_time.h"

namespace qbx::common {
namespace {

constexpr const char* kUnknown = "DUMMY";
// Songs carry no duration here; the lists show this fixed text.
constexpr int kDurationText[3] = {12, 34, 56};
constexpr const char* kAppendedAttributes[] = {"ARTIST", "ALBUM", "YEAR", "GENRE"};

}  // namespace

// Example: attribute "ARTIST" and a value whose id is "S00012" give "ARTIST_S00012.XML".
std::string GroupListName(std::string_view attribute, std::string_view value) {
  std::string id;
  XmlMapGetId(value, id);
  std::string name(attribute);
  name += '_';
  name += id;
  name += ".XML";
  return name;
}

SongNode::SongNode(const std::string& path) : LibraryNode(path) {
  item_.PATH = path;
  CUtility::GetFileSizeAndTime(path, &item_.SIZE, &item_.FileTime);
  CUtility::GetMediaInfo(item_);
}

bool SongNode::GetAttribute(std::string_view name, std::string& out) const {
  // Preset so any name outside the chain below answers "DUMMY"; a known tag that is empty answers
  // empty.
  out = kUnknown;
  if (name == "SONG" || name == "TITLE") {
    out = item_.SONG;
  } else if (name == "ARTIST") {
    out = item_.ARTIST;
  } else if (name == "ALBUM") {
    out = item_.ALBUM;
  } else if (name == "YEAR") {
    out = item_.YEAR;
  } else if (name == "GENRE") {
    out = item_.GENRE;
  } else if (name == "PATH") {
    out = name_;
  } else if (name == "SIZE") {
    out = std::to_string(item_.SIZE);
  } else if (name == "DATE") {
    // Milliseconds since the Unix epoch; a time before the epoch gives 0.
    std::int64_t ms = item_.FileTime < base::kUnixEpochFileTime
                          ? 0
                          : (item_.FileTime - base::kUnixEpochFileTime) / base::kFileTimeUnitsPerMs;
    out = std::to_string(ms);
  } else if (name == "DATESTRING") {
    // Empty when the file time does not convert.
    out.clear();
    if (auto st = base::file_time_to_system_time(item_.FileTime)) CUtility::FormatDateTime(*st, out);
  } else if (name == "DURATION") {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", kDurationText[0], kDurationText[1], kDurationText[2]);
    out = text;
  }
  return true;
}

void SongNode::WriteSong(CXML& list, int grouped, std::string_view attribute) {
  if (grouped == 0) {
    list.AddFile(kKindMusic, item_.PATH, 0, nullptr, nullptr, nullptr);
    return;
  }
  std::string value;
  GetAttribute(attribute, value);
  std::string path = GroupListName(attribute, value);
  // Exact, as the rules compare: "Abba" is its own group beside "ABBA".
  for (const CXMLItem& i : list.items) {
    // Every item already in the list is compared, so each value gets one FOLDER entry per list.
    if (i.TITLE == value) return;
  }
  list.AddFile(kKindFolder, path, 0, value.c_str(), nullptr, nullptr);
}

void SongNode::AppendAttribute(CXML& list) {
  for (const char* attribute : kAppendedAttributes) {
    std::string value;
    GetAttribute(attribute, value);
    // Each of the four lists gets a pair of its list name and "yes".
    list.AddPair(GroupListName(attribute, value), "yes");
    CUtility::Trace("append attribute %s\n", attribute);
  }
}

void SongNode::AppendText(std::string_view text) {
  // Pieces are joined by ':': "a" then "b" gives "a:b".
  if (!value_.empty()) value_ += ':';
  value_ += text;
}

}  // namespace qbx::common
