/*
 * Manages station files under the shared radio folder: finding or creating that folder, turning
 * playlist titles into file names, listing and counting a folder's contents, and writing one file
 * per station that holds its link. Listing and counting never follow symlinks, and counting
 * records each folder's device and inode so a folder reached twice adds nothing.
 * write_station_file checks the shared folder, creates the optional category sub-folder, and cuts
 * the name to fit kMaxStationStem. It then creates the file exclusively; if the file exists, it
 * asks the caller before swapping in a new copy through a temporary file and rename. Results are
 * Code values, and code_text turns them into messages.
 */
#include "controls/radio/station_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/base/text.h"
#include "platform/base/utf8_check.h"
#include "platform/sys/folders.h"

namespace radio {
namespace {

// Uses lstat, so a symlink to a folder sets *exists but is not reported as a folder.
bool is_folder(const std::string& path, bool* exists) {
  struct stat st {};
  *exists = ::lstat(path.c_str(), &st) == 0;
  return *exists && S_ISDIR(st.st_mode);
}

// The folder exists as a folder afterwards.
bool ensure_folder(const std::string& path) {
  bool exists = false;
  if (is_folder(path, &exists)) return true;
  // Something that is not a folder is in the way, such as a file or a symlink; it is left alone
  // and the call fails.
  if (exists) return false;
  // EEXIST means another creator won the race, so the result depends on whether a real folder now
  // exists.
  return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && is_folder(path, &exists));
}

// Gives an empty list when the folder cannot be opened. An entry that vanishes between readdir and
// fstatat is skipped. Symlinks are neither folders nor regular files here, so they never appear in
// either list.
std::vector<std::string> list(const std::string& folder, bool folders) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? (S_ISDIR(st.st_mode) && name[0] != '.') : S_ISREG(st.st_mode)) out.push_back(name);
  }
  ::closedir(d);
  // Sorts case-insensitively, then breaks ties by bytes, so the order is total. For example,
  // "Jazz" and "jazz" compare equal ignoring case, and "Jazz" comes first because 'J' (0x4A) < 'j'
  // (0x6A).
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    const int c = qbx::base::ci_compare(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return out;
}

// Takes ownership of dir_fd. It is closed on every path: directly when fstat or fdopendir fails,
// otherwise by closedir. A folder whose device and inode are already in seen counts as 0.
long count_below(int dir_fd, std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat self {};
  if (::fstat(dir_fd, &self) != 0 || !seen.insert({self.st_dev, self.st_ino}).second) {
    ::close(dir_fd);
    return 0;
  }
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return 0;
  }
  long count = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ++count;
    } else if (S_ISDIR(st.st_mode) && name[0] != '.') {
      // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry became a symlink or a
      // non-folder after fstatat; such a subtree then adds nothing.
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) count += count_below(sub, seen);
    }
  }
  ::closedir(d);
  return count;
}

// The longest prefix of at most n bytes that does not split a UTF-8 character.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  // Backs n off while s[n] is a UTF-8 continuation byte (10xxxxxx), so the cut lands before a lead
  // byte. For example, "café" is c a f C3 A9; with n=4, s[4]=A9 is a continuation byte, so n
  // becomes 3 and the result is "caf".
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Repeats write until every byte is out, retrying on EINTR. A zero-byte write or any other error
// gives false. An empty string gives true without writing.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Any code not listed, kOk included, gives an empty string.
std::string code_text(int code) {
  switch (code) {
    case kUnknownError: return "An unknown error has occurred";
    case kNoValidLink: return "Unable to locate a valid radio station link";
    case kCannotCreateFolder: return "Unable to create folder";
    case kCannotCreateFile: return "Unable to create file";
    case kCannotWriteFile: return "Unable to write to radio station file";
    case kCannotOpenFolder: return "Unable to open folder";
    case kCannotOpenFile: return "Unable to open file";
    case kInvalidName: return "Invalid radio station name";
    case kReplaceQuestion: return "Radio station file already exists.\nDo you want to replace it?";
    default: return {};
  }
}

// For example, listed 65536 and count 70000 give "Only the first 65536 of 70000 stations are
// listed".
std::string left_out_note(long listed, long count) {
  return "Only the first " + std::to_string(listed) + " of " + std::to_string(count) + " stations are listed";
}

std::string shared_radio_folder() {
  // The one folder every program shares, so stations added here show beside the broker's.
  const std::string folder = qbx::sys::shared_radio_folder();
  if (folder.empty() || folder.size() > kMaxPath || !ensure_folder(folder)) return {};
  return folder;
}

// Text that is not valid UTF-8 is converted first. For example, "Jazz <b>FM</b> 1.0\r\nx" becomes
// "Jazz FM 1 0": both tags are dropped, the dot becomes a blank, and CR ends the scan. An unclosed
// '<' drops the rest of the title.
std::string clean_title(const std::string& raw) {
  const std::string title = qbx::base::valid_utf8(raw) ? raw : qbx::base::eight_bit_to_utf8(raw);
  std::string out;
  bool in_tag = false;
  for (char c : title) {
    if (c == '\r' || c == '\n') break;
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    switch (c) {
      case '"': case '*': case '/': case ':': case '?': case '\\': case '|': break;
      case '<': in_tag = true; break;
      case '.': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string name_from_link(const std::string& link) {
  auto sep = link.rfind('\\');
  if (sep == std::string::npos) sep = link.rfind('/');
  const auto dot = link.rfind('.');
  if (sep != std::string::npos && dot != std::string::npos && dot > sep && dot > 0)
    return link.substr(sep + 1, dot - sep - 1);
  return link;
}

// Converts backslashes to slashes first. Every segment must be non-empty and not "." or "..", so
// "/Jazz/" and "//Jazz" fail. "\\Jazz\\Live" becomes shared + "/Jazz/Live".
bool listing_folder(const std::string& shared, const std::string& parent, std::string* folder) {
  if (shared.empty()) return false;
  std::string p = parent;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) {
    *folder = shared;
    return true;
  }
  if (p[0] != '/') return false;
  // Each name must be a real one: the listing stays inside the shared folder.
  std::size_t start = 1;
  while (true) {
    const auto slash = p.find('/', start);
    const std::string name = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  *folder = shared + p;
  return true;
}

std::vector<std::string> list_folders(const std::string& folder) { return list(folder, true); }
std::vector<std::string> list_files(const std::string& folder) { return list(folder, false); }

// count_below takes over fd and closes it. A folder that cannot be opened counts as 0.
long count_all_files(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  return count_below(fd, seen);
}

int write_station_file(const std::string& shared, const std::string& name, const std::string& category,
                       const std::string& link, const ReplaceQuestion& ask) {
  bool exists = false;
  // The shared folder must already exist; only the category sub-folder is created here.
  if (shared.empty() || shared.size() > kMaxPath || !is_folder(shared, &exists)) return kCannotCreateFolder;
  std::string folder = shared;
  if (!category.empty()) {
    // The category is cleaned like a name, so '/' and '\\' are dropped and it adds at most one
    // level. A category that cleans to empty writes into the shared folder itself.
    const std::string cat = clean_title(category);
    if (!cat.empty()) {
      folder += "/" + cat;
      if (!ensure_folder(folder)) return kCannotCreateFolder;
    }
  }
  const std::string station = clean_title(name);
  if (station.empty()) return kInvalidName;
  // The cut falls inside the name: a folder that leaves no room for one fails.
  if (folder.size() + 1 >= kMaxStationStem) return kCannotCreateFile;
  const std::string stem = folder + "/" + utf8_prefix(station, kMaxStationStem - folder.size() - 1);
  const std::string path = stem + kStationExtension;
  if (path.size() > kMaxPath) return kCannotCreateFile;

  // O_EXCL makes an existing file show up as EEXIST, so no separate existence check is needed.
  // O_NOFOLLOW refuses a symlink at the final name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno != EEXIST) return kCannotCreateFile;
  if (fd >= 0) {
    const bool ok = write_all(fd, link);
    return ::close(fd) == 0 && ok ? kOk : kCannotWriteFile;
  }
  // With no question, or a "no" answer, the existing file is kept unchanged.
  if (!ask || !ask()) return kCannotWriteFile;
  // Replacing: a whole new file takes the old one's place, never half a link.
  std::string tmp = path + ".XXXXXX";
  // mkostemp replaces the six X's in tmp's buffer and creates the file with mode 0600; fchmod then
  // gives it the same 0644 as a newly created station file.
  fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return kCannotCreateFile;
  ::fchmod(fd, 0644);
  const bool ok = write_all(fd, link);
  // rename replaces path in one step; on any failure the temporary file is removed.
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return kCannotWriteFile;
  }
  return kOk;
}

}  // namespace radio
