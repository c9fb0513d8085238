/*
 * Reads Samba's smb.conf into a netbios name and a list of disk shares. Parser walks the text line
 * by line and joins backslash-continued lines. It hands each logical line to handle(), which
 * tracks the current section in current_ and global_, follows include lines by recursing into
 * parse(), and records path and flags per section. finish() then filters the sections into shares.
 * read_smb_conf picks the file and reads it and its includes with read_conf_file, each capped at
 * kMaxConfBytes.
 */
#include "platform/share/smb_conf.h"

#include <cstdlib>
#include <fstream>

#include "platform/base/text.h"

namespace qbx::share {
namespace {

constexpr const char* kDefaultConf = "/etc/samba/smb.conf";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "Net BIOS Name" and "netbiosname" are the same parameter.
std::string parameter_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '\t') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

// An unrecognised word keeps fallback, which callers pass as the field's current value, so
// "browseable = maybe" changes nothing.
bool boolean(std::string_view v, bool fallback) {
  if (base::ci_equal(v, "yes") || base::ci_equal(v, "true") || v == "1" || base::ci_equal(v, "on")) return true;
  if (base::ci_equal(v, "no") || base::ci_equal(v, "false") || v == "0" || base::ci_equal(v, "off")) return false;
  return fallback;
}

// Defaults describe a listed, visible disk share; parameters can turn it into one that finish()
// drops.
struct Section {
  std::string name;
  std::string path;
  bool available = true;
  bool browseable = true;
  bool printable = false;
};

class Parser {
 public:
  explicit Parser(const IncludeReader& reader) : reader_(reader) {}

  // depth counts nested includes. The continuation buffer is local, so a continued line never runs
  // into or out of an included file.
  void parse(std::string_view text, int depth) {
    std::string logical;
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      std::string_view raw = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      std::string_view line = trim(raw);
      // A trailing backslash continues the line.
      if (!line.empty() && line.back() == '\\') {
        // Each piece is trimmed before the backslash is replaced by one space: "path = /srv/with\"
        // followed by "  more" gives "path = /srv/with more".
        logical.append(line.substr(0, line.size() - 1));
        logical.push_back(' ');
        continue;
      }
      logical.append(line);
      handle(trim(logical), depth);
      logical.clear();
    }
    // A last line that ends in a backslash is still handled.
    if (!logical.empty()) handle(trim(logical), depth);
  }

  SmbConf finish() {
    SmbConf conf;
    conf.netbios_name = netbios_;
    for (const Section& s : sections_) {
      // Name checks ignore case. An empty name, as from "[]", is dropped as well.
      if (base::ci_equal(s.name, "global") || base::ci_equal(s.name, "homes") ||
          base::ci_equal(s.name, "printers") || s.printable || !s.available || s.name.empty() ||
          s.name.back() == '$') {
        continue;
      }
      conf.shares.push_back(SmbShare{s.name, s.path, s.browseable});
    }
    return conf;
  }

 private:
  void handle(std::string_view line, int depth) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // An unclosed "[" line is ignored and leaves current_ as it was, so the parameters after it
      // still go to the previous section.
      if (close == std::string_view::npos) return;
      std::string name(trim(line.substr(1, close - 1)));
      current_ = -1;
      for (std::size_t i = 0; i < sections_.size(); ++i) {
        // A section named twice continues the first.
        if (base::ci_equal(sections_[i].name, name)) current_ = static_cast<int>(i);
      }
      if (current_ < 0) {
        Section s;
        s.name = name;
        sections_.push_back(std::move(s));
        current_ = static_cast<int>(sections_.size() - 1);
      }
      // Only an explicit [global] header sets global_. A netbios name placed before any header is
      // accepted through current_ < 0 instead.
      global_ = base::ci_equal(name, "global");
      return;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string key = parameter_key(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "include") {
      // Both limits count attempts, so a missing file still uses one of kMaxIncludes. A file that
      // includes itself recurses until depth reaches kMaxIncludeDepth. Afterwards current_ and
      // global_ are whatever the included text left, so later parameters go to its last section.
      if (depth < kMaxIncludeDepth && includes_ < kMaxIncludes && reader_) {
        ++includes_;
        if (auto text = reader_(std::string(value))) parse(*text, depth + 1);
      }
      return;
    }
    if (key == "netbiosname" && (global_ || current_ < 0)) {
      netbios_ = std::string(value);
      return;
    }
    // Other parameters before any section header are dropped.
    if (current_ < 0) return;
    Section& s = sections_[static_cast<std::size_t>(current_)];
    if (key == "path" || key == "directory") s.path = std::string(value);
    else if (key == "available") s.available = boolean(value, s.available);
    else if (key == "browseable" || key == "browsable") s.browseable = boolean(value, s.browseable);
    else if (key == "printable" || key == "printok") s.printable = boolean(value, s.printable);
  }

  // Held by reference: the Parser must not outlive the reader it was given.
  const IncludeReader& reader_;
  std::vector<Section> sections_;
  int current_ = -1;
  int includes_ = 0;
  bool global_ = false;
  std::string netbios_;
};

}  // namespace

SmbConf parse_smb_conf(std::string_view text, const IncludeReader& read_include) {
  Parser parser(read_include);
  // Only the first kMaxConfBytes of the top file are parsed, matching what read_conf_file returns.
  parser.parse(text.substr(0, kMaxConfBytes), 0);
  return parser.finish();
}

std::optional<std::string> read_conf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxConfBytes, '\0');
  // A short file sets failbit at end of file, which is normal here. Only badbit counts as failure,
  // and gcount trims the buffer to the bytes read.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::optional<SmbConf> read_smb_conf() {
  const char* env = std::getenv("QBX_SMB_CONF");
  // An empty QBX_SMB_CONF counts as unset.
  auto text = read_conf_file(env && *env ? env : kDefaultConf);
  if (!text) return std::nullopt;
  // Included paths reach read_conf_file exactly as written in the file.
  return parse_smb_conf(*text, read_conf_file);
}

}  // namespace qbx::share
