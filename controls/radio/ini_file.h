#pragma once
// INI text as the playlist files have it: sections, "key=value" lines, names compared
// without regard to case, values trimmed and read up to 255 bytes.
#include <string>
#include <string_view>
#include <vector>

namespace radio {

constexpr std::size_t kMaxIniValue = 255;
// Larger files are not parsed.
constexpr std::size_t kMaxIniFile = std::size_t{1} << 20;

class IniFile {
 public:
  static IniFile parse(std::string_view text);
  // Empty when the file is missing, unreadable or too large.
  static IniFile load(const std::string& path);

  // "" when absent; cut to kMaxIniValue bytes.
  std::string get(std::string_view section, std::string_view key) const;
  // The whole value, for callers that refuse what does not fit rather than cut it.
  std::string get_whole(std::string_view section, std::string_view key) const;
  // A decimal number, 0 when absent or not a number.
  long get_int(std::string_view section, std::string_view key) const;
  void set(std::string_view section, std::string_view key, std::string_view value);
  std::string text() const;
  // Written in place (the file is ours alone).
  bool save(const std::string& path) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace radio
