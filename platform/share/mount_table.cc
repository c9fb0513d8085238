/*
 * Reads the kernel's mount table in mountinfo format, from the path in QBX_MOUNTINFO or from this
 * process's own table, into MountEntry rows. parse_mountinfo splits each line on blanks, finds the
 * "-" separator after the optional fields and unescapes octal sequences. mount_point_of picks the
 * longest mount point that contains a path. drive_roots keeps network and /dev-backed mounts that
 * are folders, skipping binds of a file system that is already mounted whole.
 */
#include "platform/share/mount_table.h"

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qbx::share {
namespace {

// At most 4 MiB is read; anything longer is cut off.
constexpr std::size_t kMaxTableBytes = 4u << 20;
constexpr const char* kDefaultTable = "/proc/self/mountinfo";

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs a backslash followed by three octal digits, the first 0 to 3, so the value fits in a
    // byte: "\040" becomes 32, a blank. Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Only spaces separate fields, and a run of spaces yields no empty field.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "/mnt/" becomes "/mnt", and "/" stays "/" because one character is always kept.
std::string without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> table;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto f = split_blanks(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Lines with no separator, or without both type and source after it, are skipped.
    if (dash + 2 >= f.size()) continue;
    MountEntry e;
    e.mount_point = without_trailing_slash(unescape(f[4]));
    e.fs_type = unescape(f[dash + 1]);
    e.source = unescape(f[dash + 2]);
    e.device = std::string(f[2]);
    e.root = unescape(f[3]);
    // Entries whose mount point is not absolute are dropped.
    if (e.mount_point.empty() || e.mount_point[0] != '/') continue;
    table.push_back(std::move(e));
  }
  return table;
}

std::vector<MountEntry> read_mount_table() {
  const char* env = std::getenv("QBX_MOUNTINFO");
  // An empty variable falls back to the default path.
  std::ifstream in(env && *env ? env : kDefaultTable, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxTableBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse_mountinfo(text);
}

// Base "/" contains every absolute path. Otherwise a trailing slash is dropped, and the path must
// equal base or continue with '/', so "/mnt/ab" is not under "/mnt/a".
bool path_is_under(std::string_view path, std::string_view base) {
  if (base.empty()) return false;
  if (base == "/") return !path.empty() && path[0] == '/';
  if (base.back() == '/') base.remove_suffix(1);
  if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

std::string mount_point_of(std::string_view path, const std::vector<MountEntry>& table) {
  std::string best = "/";
  for (const MountEntry& e : table) {
    // best always ends in '/', so only a strictly longer mount point replaces it. For
    // "/mnt/data/x" with "/", "/mnt" and "/mnt/data", in any order, the result is "/mnt/data/".
    if (e.mount_point.size() + 1 > best.size() && path_is_under(path, e.mount_point)) {
      best = e.mount_point == "/" ? "/" : e.mount_point + "/";
    }
  }
  return best;
}

namespace {

// Whether the file system of the entry is mounted whole somewhere (a drive already).
bool mounted_whole(const MountEntry& entry, const std::vector<MountEntry>& table) {
  // A root of "/" means the whole file system is mounted there; entries are matched by their
  // major:minor device.
  return std::any_of(table.begin(), table.end(),
                     [&](const MountEntry& e) { return e.device == entry.device && e.root == "/"; });
}

}  // namespace

std::vector<std::string> drive_roots(const std::vector<MountEntry>& table) {
  // "/" is always the first root.
  std::vector<std::string> roots{"/"};
  for (const MountEntry& entry : table) {
    const bool network = entry.fs_type == "cifs" || entry.fs_type == "smb3" || entry.fs_type == "nfs" ||
                         entry.fs_type == "nfs4";
    // Pseudo file systems (proc, sysfs, nsfs, tmpfs, overlay...) have no device source.
    if (!network && entry.source.rfind("/dev/", 0) != 0) continue;
    // A folder of a file system that is a drive already, bound elsewhere, shows nothing new.
    if (entry.root != "/" && mounted_whole(entry, table)) continue;
    // Containers bind single files from a disk; only folders are drives.
    std::error_code ec;
    if (!std::filesystem::is_directory(entry.mount_point, ec)) continue;
    // A mount point already listed is not added again.
    if (std::find(roots.begin(), roots.end(), entry.mount_point) == roots.end()) roots.push_back(entry.mount_point);
  }
  return roots;
}

std::vector<std::string> drive_roots() { return drive_roots(read_mount_table()); }

}  // namespace qbx::share
