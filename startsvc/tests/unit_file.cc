/*
 * Reads a systemd unit's [Service] and [Unit] keys and turns them into what a test needs to start
 * a program the way the unit would. UnitFile::load keeps both sections' key/value pairs in file
 * order, and the value accessors apply systemd's reset and last-wins rules on top. account_of,
 * run_as and unit_environment each read a loaded UnitFile: the first resolves the user's ids, the
 * second builds the setpriv prefix from those ids, and the third makes the state, runtime, home
 * and private tmp folders, hands them to the account and returns the environment list.
 */
#include "startsvc/tests/unit_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qbx::startsvc::testing {
namespace {

// Strips blanks, tabs and carriage returns at both ends, so "  a=b\r" gives "a=b"; a line of only
// blanks gives "".
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Expands %S to f.state, %t to f.run and %% to a single %; any other letter after % throws. A lone
// % at the very end is copied as it is, so "50%" stays "50%".
std::string specifiers(const std::string& text, const SystemFolders& f) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'S') out += f.state.string();
    else if (c == 't') out += f.run.string();
    else if (c == '%') out += '%';
    else throw std::runtime_error(std::string("unit specifier %") + c + " has no stand-in here");
  }
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "/opt" to "/opt/x" turns "/opt/a" into "/opt/x/a" once.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Makes the unit's folders of one kind below base; the colon-separated list systemd gives.
std::string make_folders(const std::vector<std::string>& names, const fs::path& base, mode_t mode,
                         const ServiceAccount& account) {
  std::string list;
  for (const auto& name : names) {
    fs::path dir = base / name;
    fs::create_directories(dir);
    // Ownership and mode are set even when the folder already existed, so a folder shared by two
    // units ends with the later call's mode.
    if (::chown(dir.c_str(), account.uid, account.gid) != 0 || ::chmod(dir.c_str(), mode) != 0)
      throw std::runtime_error("cannot hand " + dir.string() + " to the service account");
    // Names {"a","b"} under /v give "/v/a:/v/b"; no names give "", which the caller takes as no
    // variable at all.
    if (!list.empty()) list += ':';
    list += dir.string();
  }
  return list;
}

mode_t mode_of(const UnitFile& unit, const std::string& key) {
  std::string text = unit.value(key);
  // The mode is read as octal, so "0750" gives rwxr-x---; text that is not a number makes stoul
  // throw.
  return text.empty() ? 0755 : static_cast<mode_t>(std::stoul(text, nullptr, 8));
}

}  // namespace

std::optional<UnitFile> UnitFile::load(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  UnitFile unit;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    // Lines with no '=', and keys outside [Service] and [Unit] (including any before the first
    // header), are dropped. The result is empty only when the file cannot be opened.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto* keys = section == "[Service]" ? &unit.service_ : section == "[Unit]" ? &unit.unit_ : nullptr;
    if (keys) keys->emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return unit;
}

std::vector<std::string> UnitFile::values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : service_) {
    if (k != key) continue;
    // A=x, A= , A=y gives {"y"}: the empty value drops everything before it.
    if (v.empty()) out.clear();
    else out.push_back(v);
  }
  return out;
}

std::string UnitFile::value(const std::string& key) const {
  auto all = values(key);
  return all.empty() ? std::string() : all.back();
}

std::string UnitFile::unit_value(const std::string& key) const {
  std::string out;
  for (const auto& [k, v] : unit_) {
    // Last value wins, with no reset: an empty value just makes the result "".
    if (k == key) out = v;
  }
  return out;
}

std::vector<std::string> UnitFile::words(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& v : values(key)) {
    auto w = split(v);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

ServiceAccount account_of(const UnitFile& unit) {
  ServiceAccount account;
  account.name = unit.value("User");
  if (const passwd* pw = ::getpwnam(account.name.c_str())) {
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    return account;
  }
  // The unit's user is unknown here, so the fixed ids 65534 are used and the account is flagged
  // for the caller.
  account.uid = 65534;
  account.gid = 65534;
  account.stand_in = true;
  return account;
}

std::vector<std::string> run_as(const UnitFile& unit, const ServiceAccount& account) {
  std::string caps;
  for (auto cap : unit.words("AmbientCapabilities")) {
    // "CAP_NET_BIND_SERVICE" becomes ",+net_bind_service", so the inheritable, ambient and
    // bounding options all read "-all,+net_bind_service".
    std::transform(cap.begin(), cap.end(), cap.begin(), [](unsigned char c) { return std::tolower(c); });
    if (cap.rfind("cap_", 0) == 0) cap = cap.substr(4);
    caps += ",+" + cap;
  }
  std::vector<std::string> out = {"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(account.uid),
                                  "--regid=" + std::to_string(account.gid),
                                  "--clear-groups",
                                  "--inh-caps=-all" + caps,
                                  "--ambient-caps=-all" + caps,
                                  "--bounding-set=-all" + caps};
  if (unit.value("NoNewPrivileges") == "yes") out.push_back("--no-new-privs");
  // "--" ends setpriv's options; the program and its arguments go after it.
  out.push_back("--");
  return out;
}

std::vector<std::pair<std::string, std::string>> unit_environment(const UnitFile& unit, const ServiceAccount& account,
                                                                  const SystemFolders& folders,
                                                                  const std::string& progdir_from,
                                                                  const std::string& progdir_to) {
  std::vector<std::pair<std::string, std::string>> env;
  bool tmpdir_set = false;
  for (const auto& line : unit.values("Environment")) {
    for (auto assignment : split(line)) {
      // Specifiers are expanded before the program folder is moved, so a value built from %S is
      // never rewritten by the folder replacement.
      assignment = specifiers(assignment, folders);
      replace_all(assignment, progdir_from, progdir_to);
      auto eq = assignment.find('=');
      if (eq == std::string::npos) continue;
      env.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
      // Remembered so that a TMPDIR from the unit's own Environment= is kept over the private tmp
      // folder.
      tmpdir_set = tmpdir_set || env.back().first == "TMPDIR";
    }
  }
  const std::string state =
      make_folders(unit.words("StateDirectory"), folders.state, mode_of(unit, "StateDirectoryMode"), account);
  const std::string runtime =
      make_folders(unit.words("RuntimeDirectory"), folders.run, mode_of(unit, "RuntimeDirectoryMode"), account);
  if (!state.empty()) env.emplace_back("STATE_DIRECTORY", state);
  if (!runtime.empty()) env.emplace_back("RUNTIME_DIRECTORY", runtime);
  fs::create_directories(folders.home);
  // The home folder and everything already in it are given to the account on every call.
  give_to(folders.home, account);
  env.emplace_back("HOME", folders.home.string());
  if (unit.value("PrivateTmp") == "yes") {
    fs::create_directories(folders.tmp);
    ::chmod(folders.tmp.c_str(), 01777);
    if (!tmpdir_set) env.emplace_back("TMPDIR", folders.tmp.string());
  }
  return env;
}

void give_to(const fs::path& path, const ServiceAccount& account) {
  std::error_code ec;
  // lchown changes a symlink itself, and symlink_status keeps a symlink to a directory from being
  // walked.
  if (::lchown(path.c_str(), account.uid, account.gid) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to the service account");
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), account.uid, account.gid) != 0)
      throw std::runtime_error("cannot give " + it->path().string() + " to the service account");
  }
}

}  // namespace qbx::startsvc::testing
