/*
 * Tells a playlist text from a bare link by its start, letter case ignored, and cuts the link from
 * the first line.
 */
#include "common/station_file/station_file.h"

#include "platform/base/text.h"

namespace qbx::common::station {
namespace {

bool starts_with_ci(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && base::ci_ncompare(text, start, start.size()) == 0;
}

}  // namespace

bool is_playlist_text(std::string_view text) { return starts_with_ci(text, kPlsStart) || starts_with_ci(text, kAsxStart); }

std::string_view link_of(std::string_view text) {
  // With no line end, find_first_of gives npos, so substr keeps the whole text.
  std::string_view link = text.substr(0, text.find_first_of("\r\n"));
  while (!link.empty() && (link.back() == ' ' || link.back() == '\t')) link.remove_suffix(1);
  return link;
}

}  // namespace qbx::common::station
