/*
 * Changes the play count, rating or last play time of one music item in a list file on disk. The
 * file is parsed, the MUSIC element with the item's path is found, and its TAG fields are
 * rewritten in the DOM. The whole document is then saved with save_document, so every other
 * element is written back as parsed. When stats is given, it receives the resulting values.
 */
#include <algorithm>
#include <cstring>

#include "common/utility/utility.h"
#include "common/xml/list_document.h"
#include "common/xml/list_format.h"
#include "common/xml/xml.h"
#include "platform/base/number.h"
#include "platform/base/text.h"
#include "platform/base/utf8_check.h"

namespace qbx::common {
namespace lf = list_format;
namespace {

// The first MUSIC child whose PATH matches: exactly first, then without regard to case.
pugi::xml_node find_music_node(pugi::xml_node root, std::string_view path) {
  // An exact match returns at once. Otherwise the first case-insensitive match wins, so for
  // "/a/song.mp3" a list holding "/a/Song.mp3" then "/a/song.mp3" gives the second.
  pugi::xml_node folded;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || !base::ci_equal(child.name(), "MUSIC")) continue;
    pugi::xml_node p = find_descendant(child, lf::kPath);
    if (!p) continue;
    std::string text = CXML::UnescapePath(element_text(p));
    if (text == path) return child;
    if (!folded && base::ci_equal(text, path)) folded = child;
  }
  return folded;
}

// Looks at direct children only, ignoring letter case.
pugi::xml_node child_ci(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && base::ci_equal(c.name(), name)) return c;
  }
  return {};
}

// Writes the field below the item's own TAG; an item without one keeps its file values.
void set_child_text(pugi::xml_node item, const char* name, const std::string& value) {
  pugi::xml_node tag = child_ci(item, lf::kTag);
  if (!tag) return;
  pugi::xml_node field = child_ci(tag, name);
  if (!field) return;
  while (field.first_child()) field.remove_child(field.first_child());
  field.append_child(pugi::node_pcdata).set_value(value.c_str());
}

}  // namespace

int CXML::UpdatePlayStats(const std::string& list_path, std::string_view item_path, int flags,
                          PlayStats* stats) {
  pugi::xml_document doc;
  // 0 when the file cannot be parsed or holds no such item. Nothing is written then.
  if (!parse_list_file(doc, list_path)) return 0;
  pugi::xml_node node = find_music_node(doc.document_element(), item_path);
  if (!node) return 0;
  CXMLItem item = parse_item(node);
  std::string path(item_path);

  // The copy applies only when flags equals kCopyPlayStats exactly. Without stats, or with any
  // unsafe text, it returns 0 and leaves the file untouched.
  if (flags == kCopyPlayStats) {
    if (!stats || !base::xml_safe_text(stats->PLAYCOUNTS) || !base::xml_safe_text(stats->FAVORITES) ||
        !base::xml_safe_text(stats->LASTPLAYTIME)) {
      return 0;
    }
    item.PLAYCOUNTS = stats->PLAYCOUNTS;
    item.FAVORITES = stats->FAVORITES;
    item.LASTPLAYTIME = stats->LASTPLAYTIME;
    set_child_text(node, lf::kPlayCounts, item.PLAYCOUNTS);
    set_child_text(node, lf::kFavorites, item.FAVORITES);
    set_child_text(node, lf::kLastPlayTime, item.LASTPLAYTIME);
  } else {
    if (flags & kPlayOneMore) {
      // A negative count restarts from 0, so "-3" becomes "1" and "7" becomes "8".
      item.PLAYCOUNTS = std::to_string(std::max(base::wtoi(item.PLAYCOUNTS), 0) + 1);
      CUtility::Trace("Modified %s, PlayCounts %s", path.c_str(), item.PLAYCOUNTS.c_str());
      set_child_text(node, lf::kPlayCounts, item.PLAYCOUNTS);
    }
    if (flags & kPlayedNow) {
      CUtility::FormatDateTime(base::system_time_now(), item.LASTPLAYTIME);
      CUtility::Trace("Modified %s, LastPlayTime %s", path.c_str(), item.LASTPLAYTIME.c_str());
      set_child_text(node, lf::kLastPlayTime, item.LASTPLAYTIME);
    }
    if (flags & kRatingUp) {
      // The rating is clamped to 0..5: "2" becomes "3" and "5" stays "5".
      item.FAVORITES = std::to_string(std::min(std::max(base::wtoi(item.FAVORITES), 0) + 1, 5));
      CUtility::Trace("Modified %s, Add-Favorites %s", path.c_str(), item.FAVORITES.c_str());
      set_child_text(node, lf::kFavorites, item.FAVORITES);
    }
    if (flags & kRatingDown) {
      // Applied after kRatingUp, so with both flags set a rating of 5 ends at 4, while 3 stays 3.
      item.FAVORITES = std::to_string(std::max(std::max(base::wtoi(item.FAVORITES), 0) - 1, 0));
      CUtility::Trace("Modified %s, Del-Favorites %s", path.c_str(), item.FAVORITES.c_str());
      set_child_text(node, lf::kFavorites, item.FAVORITES);
    }
  }
  // stats is filled before saving, and even when a field had no TAG entry to receive it. Its
  // values can therefore differ from the file when the save fails or the element lacks that field.
  if (stats) {
    stats->PLAYCOUNTS = item.PLAYCOUNTS;
    stats->FAVORITES = item.FAVORITES;
    stats->LASTPLAYTIME = item.LASTPLAYTIME;
  }
  // On a failed save, errno holds the reason set by save_bytes.
  return save_document(doc, list_path) ? 1 : 0;
}

}  // namespace qbx::common
