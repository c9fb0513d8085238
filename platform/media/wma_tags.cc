/*
 * Reads the tags of a Windows Media (ASF) file through TagLib. Title and artist come from the
 * tag's own fields and the rest from named attributes; each becomes UTF-8 text, or is left unset
 * when absent or empty.
 */
#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include "platform/media/media_info.h"

namespace qbx::media {
namespace {

std::optional<std::string> text_of(const TagLib::String& s) {
  if (s.isEmpty()) return std::nullopt;
  return s.to8Bit(true);
}

std::optional<std::string> attribute_text(TagLib::ASF::Tag* tag, const char* name) {
  const auto& map = tag->attributeListMap();
  auto it = map.find(name);
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  // Only the first value of a repeated attribute is used. Numbers become decimal text, so a DWORD
  // track number 7 gives "7"; any other type gives nothing.
  const TagLib::ASF::Attribute& a = it->second.front();
  switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
      return text_of(a.toString());
    case TagLib::ASF::Attribute::DWordType:
      return std::to_string(a.toUInt());
    case TagLib::ASF::Attribute::QWordType:
      return std::to_string(a.toULongLong());
    case TagLib::ASF::Attribute::WordType:
      return std::to_string(a.toUShort());
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<WmaTags> read_wma_tags(const std::string& path) {
  TagLib::ASF::File file(path.c_str(), false);
  if (!file.isValid()) return std::nullopt;
  TagLib::ASF::Tag* tag = file.tag();
  WmaTags tags;
  // A valid file without a tag gives a record with every field unset, not nullopt.
  if (!tag) return tags;
  tags.title = text_of(tag->title());
  tags.author = text_of(tag->artist());
  tags.album = attribute_text(tag, "WM/AlbumTitle");
  tags.year = attribute_text(tag, "WM/Year");
  tags.genre = attribute_text(tag, "WM/Genre");
  tags.track = attribute_text(tag, "WM/TrackNumber");
  return tags;
}

}  // namespace qbx::media
