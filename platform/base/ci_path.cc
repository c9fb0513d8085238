/*
 * Builds a path below folder one "/"-separated component at a time, and replaces each component
 * that is missing as written with a directory entry that differs only in letter case.
 */
#include "platform/base/ci_path.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace qbx::base {
namespace {

// Scans folder for entries ci_equal matches with name and keeps the smallest by byte order, so
// "Users" wins over "users"; an iterator error ends the scan with what was found so far.
std::optional<std::string> entry_ignoring_case(const fs::path& folder, std::string_view name) {
  std::optional<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (ci_equal(entry, name) && (!found || entry < *found)) found = entry;
  }
  return found;
}

}  // namespace

std::string resolve_ci(const std::string& folder, const std::string& relative) {
  fs::path path(folder);
  bool exists = true;  // once a component is missing, nothing below it can be found
  std::size_t start = 0;
  // The <= runs the loop once more after the last "/", so the final component is read; an empty
  // relative yields one empty part and returns folder unchanged.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    // Empty parts from leading, trailing or doubled slashes are skipped, so "a//b/" resolves like
    // "a/b".
    if (part.empty()) continue;
    std::error_code ec;
    // Checking the exact spelling first lets an exact match win without a directory scan.
    if (exists && !fs::exists(path / part, ec)) {
      if (auto on_disk = entry_ignoring_case(path, part)) {
        part = *on_disk;
      } else {
        exists = false;
      }
    }
    path /= part;
  }
  return path.string();
}

}  // namespace qbx::base
