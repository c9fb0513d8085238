/*
 * A two-way text map. SetPair stores each pair in both directions, and GetOrCreateId hands out ids
 * made from the prefix and a zero-padded counter. Load reads a size-limited file, adds each MAP
 * entry, and then moves the counter past every id it has seen, so a new id never repeats one that
 * is already present. Save writes the document that SaveText builds through save_bytes. A single
 * static map serves the process-wide wrapper functions.
 */
#include "common/musiclib/xml_map.h"

#include <cinttypes>
#include <cstdio>

#include <pugixml.hpp>

#include "common/musiclib/bounded_file.h"
#include "common/musiclib/map_format.h"
#include "common/utility/utility.h"
#include "common/xml/list_document.h"
#include "common/xml/xml.h"
#include "platform/base/text.h"
#include "platform/base/utf8_check.h"

namespace qbx::common {
namespace mf = map_format;
namespace {

// Ids past this many digits cannot come from the counter; they are left out of its count.
constexpr std::size_t kMaxCountedDigits = 18;

// Only element text is written, so quotes stay as they are. A '\r' becomes a character reference,
// so XML line-end handling cannot turn it into '\n' when the file is read back.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c; break;
    }
  }
}

// Empty texts and the all-values text "*" are never written to the file.
bool written(std::string_view text) { return !text.empty() && text != mf::kAllValues; }

}  // namespace

// A text passes only if it is the prefix followed by at least kIdMinDigits characters, all of them
// decimal digits.
bool IsShortId(std::string_view text) {
  if (text.size() < 1 + mf::kIdMinDigits || text[0] != mf::kIdPrefix) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

void CXMLMap::move_counter_past_ids() {
  // A new id must never be one the file already gives to another value.
  for (const auto& [key, value] : map_) {
    for (const std::string* text : {&key, &value}) {
      // Ids longer than 18 digits are skipped. Eighteen nines still fit in int64_t together with
      // the +1, while more digits could overflow.
      if (!IsShortId(*text) || text->size() - 1 > kMaxCountedDigits) continue;
      std::int64_t n = 0;
      for (std::size_t i = 1; i < text->size(); ++i) n = n * 10 + ((*text)[i] - '0');
      // For example, S00007 moves a counter of 3 up to 8.
      if (n >= counter_) counter_ = n + 1;
    }
  }
}

int CXMLMap::Load(const std::string& path) {
  std::string bytes;
  if (!ReadBoundedFile(path, mf::kMaxFileBytes, bytes)) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", path.c_str());
    return 0;
  }
  return LoadBytes(bytes, path);
}

int CXMLMap::LoadBytes(std::string_view bytes, const std::string& path) {
  pugi::xml_document doc;
  // The size check is repeated here because LoadBytes can also be called directly with bytes that
  // were never read from a file.
  if (bytes.size() > mf::kMaxFileBytes || !parse_list_bytes(doc, bytes)) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", path.c_str());
    return 0;
  }
  int result = 1;
  // Only the root's direct children are looked at. Element names are compared without regard to
  // case.
  for (pugi::xml_node child = doc.document_element().first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || !base::ci_equal(child.name(), mf::kMap)) continue;
    pugi::xml_node first = find_descendant(child, mf::kFirst);
    pugi::xml_node second = find_descendant(child, mf::kSecond);
    if (!first || !second) {
      CUtility::Trace("CXML::Load:Failure==> %s %s\n", path.c_str(), "MAP without First or Second");
      result = 0;
      // Entries read before the faulty MAP stay in the map, and the counter is still moved past
      // their ids below.
      break;
    }
    // Kept whole: a cut path would no longer find its entry.
    std::string key = CXML::UnescapePath(element_text(first));
    std::string value = CXML::UnescapePath(element_text(second));
    // Each entry is added in one direction only; the reverse direction comes from its own MAP
    // entry in the file. An entry with an empty text on either side is dropped.
    if (!key.empty() && !value.empty()) map_[std::move(key)] = std::move(value);
  }
  move_counter_past_ids();
  return result;
}

int CXMLMap::Save(const std::string& path) const {
  // Through a temporary file renamed into place: readers without the lock see whole maps.
  return save_bytes(SaveText(), path) ? 1 : 0;
}

std::string CXMLMap::SaveText() const {
  std::string out = "<?xml ";
  out += mf::kDeclaration;
  out += "?>\n<";
  out += mf::kRoot;
  out += ">\n";
  for (const auto& [key, value] : map_) {
    // A pair that contains "*" is left out in both directions.
    if (!written(key) || !written(value)) continue;
    // Text that XML cannot hold is left out of the file with a trace, instead of making the whole
    // save fail.
    if (!base::xml_safe_text(key) || !base::xml_safe_text(value)) {
      CUtility::Trace("COM Error=%s\n", "map entry left out: text XML cannot hold");
      continue;
    }
    out += "\t<MAP><First>";
    append_escaped(out, key);
    out += "</First><Second>";
    append_escaped(out, value);
    out += "</Second></MAP>\n";
  }
  out += "</";
  out += mf::kRoot;
  out += ">\n";
  return out;
}

int CXMLMap::Lookup(std::string_view text, std::string& out) const {
  // The transparent comparator lets a string_view be looked up without building a std::string.
  auto it = map_.find(text);
  if (it == map_.end()) return 0;
  out = it->second;
  return 1;
}

void CXMLMap::GetOrCreateId(std::string_view text, std::string& out) {
  auto it = map_.find(text);
  if (it != map_.end() && IsShortId(it->second)) {
    out = it->second;
    return;
  }
  // A partner that is not an id (a song's lists, a tag that looks like an id) would
  // name a list file after itself: such a text gets an id of its own.
  char id[32];
  // The counter advances once for each candidate, including taken ones. %05 pads to at least five
  // digits, so 7 becomes "S00007" and 123456 becomes "S123456".
  do {
    std::snprintf(id, sizeof id, "%c%05" PRId64, mf::kIdPrefix, counter_++);
  } while (map_.find(std::string_view(id)) != map_.end());
  // This replaces text's old partner, but the old partner's own entry still points back to text.
  SetPair(text, id);
  out = id;
}

void CXMLMap::SetPair(std::string_view a, std::string_view b) {
  // When a equals b, the second assignment writes the same key again, leaving one entry.
  map_.insert_or_assign(std::string(a), std::string(b));
  map_.insert_or_assign(std::string(b), std::string(a));
}

CXMLMap& ProcessXmlMap() {
  // Built on first use. C++ makes the construction of a function-local static safe across threads,
  // but not the later calls to the map.
  static CXMLMap map;
  return map;
}

int XmlMapLoad(const std::string& path) { return ProcessXmlMap().Load(path); }

int XmlMapLookup(std::string_view text, std::string& out) { return ProcessXmlMap().GetValue(text, out); }

void XmlMapGetId(std::string_view text, std::string& out) { ProcessXmlMap().GetOrCreateId(text, out); }

void XmlMapSet(std::string_view a, std::string_view b) {
  CUtility::Trace("map set %.*s, %.*s\n", static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                  b.data());
  ProcessXmlMap().SetPair(a, b);
}

int XmlMapSave(const std::string& path) {
  CUtility::Trace("place %s\n", path.c_str());
  // Save's result is ignored: a failed write shows only in its trace.
  ProcessXmlMap().Save(path);
  return 1;
}

}  // namespace qbx::common
