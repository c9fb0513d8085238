/*
 * Turns playlist files into lists of media files on disk. PlaylistEntries chooses the format by
 * the file's extension, reads at most kMaxPlaylistFileBytes, and PlaylistEntriesOfText takes at
 * most one raw entry from each line. ResolvePlaylistEntry then maps an entry to an existing
 * regular file, ignoring letter case. M3U lines are taken whole; B4S, PLS and ASX lines are
 * upper-cased and cut after the first media extension found.
 */
#include "uiengine/music/playlist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/ci_path.h"

namespace qbx::uiengine {
namespace {

// Media extensions that end a path in B4S, PLS and ASX lines, tried in this order.
constexpr const char* kEntryExtensions[] = {".MP3", ".MPG", ".MPEG", ".AVI", ".WMV", ".WMA", ".MP2", ".DVR-MS"};

// Only ASCII letters change; UTF-8 bytes above 127 are kept as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Reads at most kMaxPlaylistFileBytes of a regular file; false when it is none.
bool ReadRegularFile(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer. The regular-file test uses fstat
  // on the same descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buffer[65536];
    // The last read can pass the limit by up to 65535 bytes; the resize below trims the excess.
    while (out.size() < kMaxPlaylistFileBytes) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    if (out.size() > kMaxPlaylistFileBytes) out.resize(kMaxPlaylistFileBytes);
  }
  ::close(fd);
  return ok;
}

// A final newline adds no empty last line, but blank lines inside the text are kept. They are
// dropped later only because they give empty entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The path from start up to the end of the first media extension found behind it.
std::string PathUpToExtension(const std::string& line, std::size_t start) {
  // Extensions are tried in array order, not by position in the line, so ".MP3" wins even when
  // ".AVI" comes earlier. The line is upper-cased, so the returned path is upper case too.
  for (const char* extension : kEntryExtensions) {
    std::size_t at = line.find(extension, start);
    if (at != std::string::npos) return line.substr(start, at - start + std::string(extension).size());
  }
  return {};
}

// Only a dot after the last slash counts: "/a.b/c" has no extension.
std::string Extension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Upper(path.substr(dot + 1));
}

}  // namespace

bool IsReadableRegularFile(const std::string& path) {
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

std::vector<std::string> PlaylistEntries(const std::string& path) {
  std::vector<std::string> entries;
  const std::string kind = Extension(path);
  if (kind != "M3U" && kind != "B4S" && kind != "PLS" && kind != "ASX") return entries;
  std::string text;
  if (!ReadRegularFile(path, text)) return entries;
  return PlaylistEntriesOfText(kind, text);
}

std::vector<std::string> PlaylistEntriesOfText(const std::string& kind, const std::string& text) {
  std::vector<std::string> entries;
  for (const std::string& raw : Lines(text)) {
    std::string entry;
    if (kind == "M3U") {
      // Any line containing "#EXT" anywhere is skipped; other lines, comments included, become
      // entries.
      if (raw.find("#EXT") != std::string::npos) continue;
      entry = raw;
    } else {
      const std::string line = Upper(raw);
      if (kind == "B4S") {
        std::size_t tag = line.find("<ENTRY PLAYSTRING");
        // A line too short to reach behind "file:" names nothing.
        if (tag == std::string::npos || line.size() < tag + kB4sPathOffset) continue;
        entry = PathUpToExtension(line, tag + kB4sPathOffset);
      } else if (kind == "PLS") {
        std::size_t equals = line.find('=');
        if (line.find("FILE") == std::string::npos || equals == std::string::npos) continue;
        entry = PathUpToExtension(line, equals + 1);
      } else {
        std::size_t quote = line.find('"');
        if (line.find("<REF HREF") == std::string::npos || quote == std::string::npos) continue;
        entry = PathUpToExtension(line, quote + 1);
      }
    }
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ResolvePlaylistEntry(const std::string& playlist_folder, const std::string& entry) {
  std::string path = entry;
  std::replace(path.begin(), path.end(), '\\', '/');
  // An entry that does not fit a path buffer names no file we could send: dropped.
  if (path.empty() || path.size() > kMaxPlaylistPath) return {};
  // Absolute entries are resolved from the root, others from the playlist's folder.
  std::string found = path.front() == '/' ? base::resolve_ci("/", path.substr(1))
                                          : base::resolve_ci(playlist_folder, path);
  if (found.size() > kMaxPlaylistPath || !IsReadableRegularFile(found)) return {};
  return found;
}

}  // namespace qbx::uiengine
