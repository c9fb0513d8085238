/*
 * Reads an internet-radio playlist text into two parallel vectors of links and titles.
 * LoadPlaylist reads at most kPlaylistMaxBytes of a file and hands them to LoadPlaylistText. That
 * function picks the form from the first line: PLS is parsed here by read_pls, and ASX by
 * read_asx. Index lookups outside the list give "".
 */
#include "transcoder/playlist.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/base/text.h"

namespace qbx::transcoder {

namespace {

constexpr const char* kExtensions[] = {".pls", ".asx", ".qbx"};
constexpr const char* kUntitled = "Stream %d";  // string resource 101

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "NumberOfEntries" values: leading blanks and a sign, digits up to the first other
// character, no digits 0 (as atoi); clamped to int.
long long read_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Each step caps n at 2^40, so a long run of digits cannot overflow long long; read_pls still
    // stops at the first missing fileN.
    n = std::min<long long>(n * 10 + (c - '0'), 1LL << 40);
  }
  return negative ? -n : n;
}

}  // namespace

bool CPlaylist::IsPlaylistName(const std::string& name) const {
  const std::string l = lower(name);
  for (const char* ext : kExtensions)
    if (l.find(ext) != std::string::npos) return true;
  return false;
}

std::string CPlaylist::GetEntryLink(int index) const {
  return index >= 0 && std::size_t(index) < links_.size() ? links_[std::size_t(index)] : std::string();
}

std::string CPlaylist::GetEntryTitle(int index) const {
  return index >= 0 && std::size_t(index) < titles_.size() ? titles_[std::size_t(index)] : std::string();
}

int CPlaylist::LoadPlaylist(const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open that leaves errno at 0 is reported as ENOENT, so a failure is never 0.
  if (!in) return errno != 0 ? errno : ENOENT;
  std::string text(kPlaylistMaxBytes, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // The buffer is sized for the limit up front and then cut to what was read, so a longer file is
  // silently truncated.
  text.resize(std::size_t(in.gcount()));
  return LoadPlaylistText(name, text);
}

int CPlaylist::LoadPlaylistText(const std::string& name, std::string_view text) {
  if (text.size() > kPlaylistMaxBytes) text = text.substr(0, kPlaylistMaxBytes);
  name_ = name;
  links_.clear();
  titles_.clear();
  // With no newline, find gives npos and the whole text counts as the first line; lowering lets
  // "[Playlist]" or "<ASX" match.
  const std::string first = lower(text.substr(0, text.find('\n')));
  int result = 0;
  // If the first line holds both markers, the ASX branch runs last and replaces the PLS entries
  // and result; if it holds neither, the result is 0 with no entries.
  if (first.find("[playlist]") != std::string::npos) result = read_pls(text);
  if (first.find("<asx") != std::string::npos) {
    links_.clear();
    titles_.clear();
    result = read_asx(text);
  }
  return result;
}

int CPlaylist::read_pls(std::string_view text) {
  // Each key's first line, wherever it stands: lists put the count before or after the
  // entries and leave titles out.
  std::map<std::string, std::string_view> keys;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // A "\r\n" pair yields an empty line between the two breaks, which is skipped because it has
    // no '='.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps a key's first value; only the key is trimmed and lowered, so "File1 = x"
    // stores key "file1" with value " x".
    keys.emplace(lower(trim_blanks(line.substr(0, eq))), line.substr(eq + 1));
  }
  auto count = keys.find("numberofentries");
  if (count == keys.end()) return -1;
  const long long n = read_number(count->second);
  // A count of 0 passes and yields no entries with 0.
  if (n < 0) return -1;
  for (long long i = 1; i <= n; ++i) {
    auto file = keys.find("file" + std::to_string(i));
    // Entries stop at the first missing fileN: with NumberOfEntries=3 and only File1 and File3,
    // the list has one entry.
    if (file == keys.end()) break;
    auto title = keys.find("title" + std::to_string(i));
    std::string t;
    if (title != keys.end()) {
      t = std::string(title->second);
    } else {
      char buf[32];
      // Because the loop breaks at any gap, links_.size()+1 here equals i, so an untitled second
      // entry becomes "Stream 2".
      std::snprintf(buf, sizeof buf, kUntitled, int(links_.size()) + 1);
      t = buf;
    }
    links_.emplace_back(file->second);
    titles_.push_back(std::move(t));
  }
  return 0;
}

}  // namespace qbx::transcoder
