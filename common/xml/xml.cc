/*
 * Implements CXML's in-memory list operations and its Load and Save over pugixml documents. Load
 * clears the items, parses through parse_list_file and hands the root to read_current_form or
 * read_legacy_form. Save builds a declaration and a Root element with the pairs as attributes and
 * one child per item via append_item, then calls save_document. A pair that cannot be an attribute
 * fails the whole save, while an item with text XML cannot hold is only skipped.
 */
#include "common/xml/xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/utility/utility.h"
#include "common/xml/list_document.h"
#include "common/xml/list_format.h"
#include "platform/base/file_time.h"
#include "platform/base/text.h"
#include "platform/base/utf8_check.h"

namespace qbx::common {
namespace lf = list_format;
namespace {

// The item element's name by kind; kinds without a name of their own get "ITEM".
const char* element_name(std::int32_t kind) {
  // Kinds inside [kFirstKind, kLastKind] index kKindNames by their offset from kFirstKind.
  if (kind >= lf::kFirstKind && kind <= lf::kLastKind) return lf::kKindNames[kind - lf::kFirstKind];
  return lf::kOtherItem;
}

// A child element holding one text node.
void append_element(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Accepts a subset of XML names. The first byte may be a letter, underscore, colon or any byte
// from 0x80; later bytes may also be digits, hyphens and dots. For example, "not a name" fails at
// its space. The bytes must also pass xml_safe_text.
bool xml_name_ok(std::string_view name) {
  if (name.empty()) return false;
  auto start_ok = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
  };
  if (!start_ok(static_cast<unsigned char>(name[0]))) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!start_ok(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return base::xml_safe_text(name);
}

// DURATION is written only when the build's duration helper yields a text.
bool duration_text(const CXMLItem& item, std::string& text) {
  std::string ext;
  CUtility::SplitPathToString(ext, item.PATH, kSplitExtension);
  // The extension picks the helper; a 0 result from either means no DURATION element.
  if (ext == "MPG" || ext == "MPEG") return CUtility::ExtractMPEGDuration(item.PATH, text) != 0;
  return CUtility::ExtractDurationWMP(item.PATH, text) != 0;
}

void append_item(pugi::xml_node root, const CXMLItem& item) {
  pugi::xml_node e = root.append_child(element_name(item.Kind));
  append_element(e, lf::kTitle, item.TITLE);
  append_element(e, lf::kPath, item.PATH);
  // Milliseconds since the Unix epoch, truncated. Times before the epoch write 0, and kDate2007
  // writes 1182433207640.
  std::int64_t ms = item.FileTime < base::kUnixEpochFileTime
                        ? 0
                        : (item.FileTime - base::kUnixEpochFileTime) / base::kFileTimeUnitsPerMs;
  append_element(e, lf::kDate, std::to_string(ms));
  // No time-zone conversion: the stored time is already the local one.
  std::string date_text;
  // DATESTRING stays an empty element when the conversion yields nothing.
  if (auto st = base::file_time_to_system_time(item.FileTime)) CUtility::FormatDateTime(*st, date_text);
  append_element(e, lf::kDateString, date_text);
  if (item.PROTECTED != 0) {
    char buf[16];
    // Zero-padded to four digits, so 7 becomes 0007; a zero protection writes no element.
    std::snprintf(buf, sizeof buf, "%04d", item.PROTECTED);
    append_element(e, lf::kProtected, buf);
  }
  if (item.Kind != kKindFolder) {
    append_element(e, lf::kSize, std::to_string(item.SIZE));
    std::string duration;
    if (duration_text(item, duration)) append_element(e, lf::kDuration, duration);
  }
  // TAG appears only when SONG or ARTIST is non-empty; all nine children are then written, empty
  // ones as empty elements.
  if (!item.SONG.empty() || !item.ARTIST.empty()) {
    pugi::xml_node tag = e.append_child(lf::kTag);
    append_element(tag, lf::kSong, item.SONG);
    append_element(tag, lf::kArtist, item.ARTIST);
    append_element(tag, lf::kAlbum, item.ALBUM);
    append_element(tag, lf::kYear, item.YEAR);
    append_element(tag, lf::kGenre, item.GENRE);
    append_element(tag, lf::kComment, item.COMMENT);
    append_element(tag, lf::kPlayCounts, item.PLAYCOUNTS);
    append_element(tag, lf::kLastPlayTime, item.LASTPLAYTIME);
    append_element(tag, lf::kFavorites, item.FAVORITES);
  }
}

}  // namespace

int CXML::Load(const std::string& path, int legacy) {
  // Only items are cleared; pairs from each load are appended, so loading twice doubles them.
  items.clear();
  pugi::xml_document doc;
  if (!parse_list_file(doc, path)) return 0;
  pugi::xml_node root = doc.document_element();
  int r = legacy ? read_legacy_form(root, *this) : read_current_form(root, *this);
  if (!r) CUtility::Trace("CXML::Load==> Failure:Walk:%s\n", path.c_str());
  return r;
}

int CXML::Save(const std::string& path, int /*unused*/) {
  pugi::xml_document doc;
  doc.append_child(pugi::node_pi).set_name("xml");
  doc.first_child().set_value(std::string(lf::kDeclaration).c_str());
  pugi::xml_node root = doc.append_child(lf::kRoot);
  for (const CXMLPair& p : pairs) {
    // This check runs before anything is written: a bad name or value returns 0 and no file is
    // created.
    if (!xml_name_ok(p.name) || !base::xml_safe_text(p.value)) {
      CUtility::Trace("COM Error=%s\n", "a pair cannot be an attribute");
      CUtility::Trace("CXML::Load==> Failure:Walk:%s\n", path.c_str());
      return 0;
    }
    // A later pair of the same name replaces the earlier value.
    pugi::xml_attribute a = root.attribute(p.name.c_str());
    if (!a) a = root.append_attribute(p.name.c_str());
    a.set_value(p.value.c_str());
  }
  for (const CXMLItem& item : items) {
    if (!item_is_xml_safe(item)) {
      CUtility::Trace("COM Error=%s\n", "item left out: text XML cannot hold");
      continue;
    }
    append_item(root, item);
  }
  CUtility::Trace("Convert Result %d", 1);
  return save_document(doc, path) ? 1 : 0;
}

int CXML::RemoveAll() {
  items.clear();
  pairs.clear();
  return 1;
}

int CXML::AddFile(std::int32_t kind, const std::string& path, std::int32_t protection,
                  const char* title, const std::int64_t* size, const std::int64_t* file_time) {
  CXMLItem item;
  item.PATH = path;
  item.Kind = kind;
  item.PROTECTED = protection;
  if (title && *title) {
    item.TITLE = title;
  } else {
    // With no title, the path's base name is used, or the whole path when that is empty.
    CUtility::SplitPathToString(item.TITLE, path, kSplitBaseName);
    if (item.TITLE.empty()) item.TITLE = path;
  }
  // Both pointers are needed; if either is null, both values are read from the file system.
  if (size && file_time) {
    item.SIZE = *size;
    item.FileTime = *file_time;
  } else {
    CUtility::GetFileSizeAndTime(path, &item.SIZE, &item.FileTime);
  }
  if (kind == kKindMusic || kind == kKindVideo || kind == kKindPicture) CUtility::GetMediaInfo(item);
  // Folders go before the first non-folder, e.g. into [F, M, F] at index 1. Other kinds go to the
  // end, as do folders when the list has no non-folder.
  auto at = items.end();
  if (kind == kKindFolder) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->Kind != kKindFolder) {
        at = it;
        break;
      }
    }
  }
  items.insert(at, std::move(item));
  return 1;
}

int CXML::RemoveItem(std::int32_t /*kind*/, std::string_view path) {
  // The case-insensitive pass runs only when no path matches exactly, so /m/song.mp3 never removes
  // /m/Song.mp3 while an exact match exists.
  auto it = std::find_if(items.begin(), items.end(), [&](const CXMLItem& i) { return i.PATH == path; });
  if (it == items.end()) {
    it = std::find_if(items.begin(), items.end(),
                      [&](const CXMLItem& i) { return base::ci_equal(i.PATH, path); });
  }
  if (it == items.end()) return 0;
  items.erase(it);
  return 1;
}

int CXML::FindItem(std::string_view text, int mode) const {
  for (const CXMLItem& i : items) {
    // Mode 0 compares titles of every kind; any other mode compares only folder items' paths. Both
    // ignore letter case.
    if (mode == 0 ? base::ci_equal(i.TITLE, text)
                  : (i.Kind == kKindFolder && base::ci_equal(i.PATH, text))) {
      return 1;
    }
  }
  return 0;
}

int CXML::AddPair(std::string_view name, std::string_view value) {
  pairs.push_back(CXMLPair{std::string(name), std::string(value)});
  return 1;
}

int CXML::GetPair(std::string_view name, std::string* out) const {
  for (const CXMLPair& p : pairs) {
    // Matching is case-sensitive and the first match wins, so of two CurrentFolder pairs the
    // earlier value is returned while Save writes the later one.
    if (p.name == name) {
      if (out) *out = p.value;
      return 1;
    }
  }
  return 0;
}

}  // namespace qbx::common
