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
  if (kind >= lf::kFirstKind && kind <= lf::kLastKind) return lf::kKindNames[kind - lf::kFirstKind];
  return lf::kOtherItem;
}

// The document is written straight to text: one pass, no tree to build. Text escapes
// what XML reserves, and the carriage return, which readers would otherwise fold away.
class ListWriter {
 public:
  std::string bytes;

  void escaped(std::string_view text, bool attribute) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char* rep = nullptr;
      switch (text[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\r': rep = "&#13;"; break;
        case '"': rep = attribute ? "&quot;" : nullptr; break;
        case '\n': rep = attribute ? "&#10;" : nullptr; break;
        case '\t': rep = attribute ? "&#9;" : nullptr; break;
        default: break;
      }
      if (!rep) continue;
      bytes.append(text, from, i - from);
      bytes += rep;
      from = i + 1;
    }
    bytes.append(text, from, std::string_view::npos);
  }
  // A child element holding one text node, on its own line.
  void element(int depth, const char* name, std::string_view text) {
    bytes.append(static_cast<std::size_t>(depth), '\t');
    bytes += '<';
    bytes += name;
    bytes += '>';
    escaped(text, false);
    bytes += "</";
    bytes += name;
    bytes += ">\n";
  }
  void open(int depth, const char* name) {
    bytes.append(static_cast<std::size_t>(depth), '\t');
    bytes += '<';
    bytes += name;
    bytes += ">\n";
  }
  void close(int depth, const char* name) {
    bytes.append(static_cast<std::size_t>(depth), '\t');
    bytes += "</";
    bytes += name;
    bytes += ">\n";
  }
};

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
  if (ext == "MPG" || ext == "MPEG") return CUtility::ExtractMPEGDuration(item.PATH, text) != 0;
  return CUtility::ExtractDurationWMP(item.PATH, text) != 0;
}

// DATESTRING (short date, blank, 24-hour time) with the date kept by day: the locale's
// short date is the costly part, and the items of one listing share few days.
class DateText {
 public:
  std::string operator()(std::int64_t file_time) {
    auto st = base::file_time_to_system_time(file_time);
    if (!st || st->year < 1971) return {};
    int day = st->year * 400 + st->month * 32 + st->day;
    if (day != day_) {
      day_ = day;
      date_ = base::format_short_date(*st);
    }
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d", st->hour % 24, st->minute % 60);
    return date_ + time;
  }

 private:
  int day_ = -1;
  std::string date_;
};

void append_item(ListWriter& w, const CXMLItem& item, DateText& date_text) {
  const char* name = element_name(item.Kind);
  w.open(1, name);
  w.element(2, lf::kTitle, item.TITLE);
  w.element(2, lf::kPath, item.PATH);
  std::int64_t ms = item.FileTime < base::kUnixEpochFileTime
                        ? 0
                        : (item.FileTime - base::kUnixEpochFileTime) / base::kFileTimeUnitsPerMs;
  w.element(2, lf::kDate, std::to_string(ms));
  // No time-zone conversion: the stored time is already the local one.
  w.element(2, lf::kDateString, date_text(item.FileTime));
  if (item.PROTECTED != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", item.PROTECTED);
    w.element(2, lf::kProtected, buf);
  }
  if (item.Kind != kKindFolder) {
    w.element(2, lf::kSize, std::to_string(item.SIZE));
    std::string duration;
    if (duration_text(item, duration)) w.element(2, lf::kDuration, duration);
  }
  if (!item.SONG.empty() || !item.ARTIST.empty()) {
    w.open(2, lf::kTag);
    w.element(3, lf::kSong, item.SONG);
    w.element(3, lf::kArtist, item.ARTIST);
    w.element(3, lf::kAlbum, item.ALBUM);
    w.element(3, lf::kYear, item.YEAR);
    w.element(3, lf::kGenre, item.GENRE);
    w.element(3, lf::kComment, item.COMMENT);
    w.element(3, lf::kPlayCounts, item.PLAYCOUNTS);
    w.element(3, lf::kLastPlayTime, item.LASTPLAYTIME);
    w.element(3, lf::kFavorites, item.FAVORITES);
    w.close(2, lf::kTag);
  }
  w.close(1, name);
}

}  // namespace

int CXML::Load(const std::string& path, int legacy) {
  items.clear();
  pugi::xml_document doc;
  if (!parse_list_file(doc, path)) return 0;
  pugi::xml_node root = doc.document_element();
  int r = legacy ? read_legacy_form(root, *this) : read_current_form(root, *this);
  if (!r) CUtility::Trace("CXML::Load==> Failure:Walk:%s\n", path.c_str());
  return r;
}

int CXML::Save(const std::string& path, int /*unused*/) {
  // A later pair of the same name replaces the earlier value, in the earlier place.
  std::vector<CXMLPair> attributes;
  for (const CXMLPair& p : pairs) {
    if (!xml_name_ok(p.name) || !base::xml_safe_text(p.value)) {
      CUtility::Trace("COM Error=%s\n", "a pair cannot be an attribute");
      CUtility::Trace("CXML::Load==> Failure:Walk:%s\n", path.c_str());
      return 0;
    }
    auto same = std::find_if(attributes.begin(), attributes.end(),
                             [&](const CXMLPair& a) { return a.name == p.name; });
    if (same != attributes.end()) same->value = p.value;
    else attributes.push_back(p);
  }
  ListWriter w;
  w.bytes.reserve(256 + items.size() * 512);
  w.bytes += "<?xml ";
  w.bytes += lf::kDeclaration;
  w.bytes += "?>\n<";
  w.bytes += lf::kRoot;
  for (const CXMLPair& a : attributes) {
    w.bytes += ' ';
    w.bytes += a.name;
    w.bytes += "=\"";
    w.escaped(a.value, true);
    w.bytes += '"';
  }
  w.bytes += ">\n";
  DateText date_text;
  for (const CXMLItem& item : items) {
    if (!item_is_xml_safe(item)) {
      CUtility::Trace("COM Error=%s\n", "item left out: text XML cannot hold");
      continue;
    }
    append_item(w, item, date_text);
  }
  w.bytes += "</";
  w.bytes += lf::kRoot;
  w.bytes += ">\n";
  CUtility::Trace("Convert Result %d", 1);
  return save_bytes(w.bytes, path) ? 1 : 0;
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
    CUtility::SplitPathToString(item.TITLE, path, kSplitBaseName);
    if (item.TITLE.empty()) item.TITLE = path;
  }
  if (size && file_time) {
    item.SIZE = *size;
    item.FileTime = *file_time;
  } else {
    CUtility::GetFileSizeAndTime(path, &item.SIZE, &item.FileTime);
  }
  if (kind == kKindMusic || kind == kKindVideo || kind == kKindPicture) CUtility::GetMediaInfo(item);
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
    if (p.name == name) {
      if (out) *out = p.value;
      return 1;
    }
  }
  return 0;
}

}  // namespace qbx::common
