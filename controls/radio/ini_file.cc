/*
 * Parses INI text into ordered sections, each an ordered list of key/value entries, and can write
 * them back out. Lookups and set compare names by folding only ASCII letters and take the first
 * match, so a duplicated section or key is read and updated at its first occurrence. load reads
 * the whole file into memory before handing it to parse, and text and save emit sections and
 * entries in stored order.
 */
#include "controls/radio/ini_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/base/text.h"

namespace radio {
namespace {

// Strips spaces and tabs at both ends and carriage returns at the end, so "\tkey = v\r" becomes
// "key = v" and CRLF lines read like LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Equality that folds only A-Z to lower case; other bytes compare as they are, so "Playlist"
// equals "playlist" but accented letters must match exactly.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  Section* current = nullptr;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Blank lines and lines starting with ';' are skipped.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // A '[' with no ']' starts no section, so the lines after it stay in the previous section.
      if (close == std::string_view::npos) continue;
      ini.sections_.push_back({std::string(trim(line.substr(1, close - 1))), {}});
      current = &ini.sections_.back();
      continue;
    }
    const auto eq = line.find('=');
    // Entries before the first section and lines without '=' are dropped; "a=b=c" gives key "a"
    // and value "b=c", since the first '=' splits.
    if (!current || eq == std::string_view::npos) continue;
    const std::string_view value = trim(line.substr(eq + 1));
    current->entries.push_back({std::string(trim(line.substr(0, eq))), std::string(value)});
  }
  return ini;
}

IniFile IniFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so any file over kMaxIniFile gives an empty IniFile rather than a
    // partial parse.
    if (text.size() > kMaxIniFile) return {};
  }
  return parse(text);
}

std::string IniFile::get(std::string_view section, std::string_view key) const {
  std::string v = get_whole(section, key);
  if (v.size() > kMaxIniValue) v.resize(kMaxIniValue);
  return v;
}

std::string IniFile::get_whole(std::string_view section, std::string_view key) const {
  for (const auto& s : sections_) {
    if (!same(s.name, section)) continue;
    for (const auto& e : s.entries)
      if (same(e.key, key)) return e.value;
  }
  return {};
}

long IniFile::get_int(std::string_view section, std::string_view key) const {
  const std::string v = get(section, key);
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // strtol leaves end at the start when there are no digits, which gives 0; "12abc" gives 12 and "
  // -3" gives -3.
  return end == v.c_str() ? 0 : n;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
  Section* target = nullptr;
  for (auto& s : sections_) {
    if (same(s.name, section)) {
      target = &s;
      break;
    }
  }
  if (!target) {
    sections_.push_back({std::string(section), {}});
    target = &sections_.back();
  }
  for (auto& e : target->entries) {
    if (same(e.key, key)) {
      e.value = value;
      return;
    }
  }
  target->entries.push_back({std::string(key), std::string(value)});
}

std::string IniFile::text() const {
  std::string out;
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\n";
    for (const auto& e : s.entries) out += e.key + "=" + e.value + "\n";
  }
  return out;
}

bool IniFile::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text();
  return static_cast<bool>(out.flush());
}

}  // namespace radio
