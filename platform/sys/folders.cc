#include "platform/sys/folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/debug_log.h"

#include "platform/sys/os_version.h"

namespace qbx::sys {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string env_value(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

// systemd gives several folders of one kind as a colon-separated list.
std::string first_entry(const std::string& list) {
  std::string entry = list.substr(0, list.find(':'));
  return entry.empty() || entry.front() != '/' ? std::string() : without_trailing_slashes(entry);
}

std::string home_folder() {
  std::string home = env_value("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// Every special folder sits at a fixed place below the root.
const char* sub_path(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::CommonAppData: return "ProgramData";
    case SpecialFolder::CommonDocuments: return "Users/Public/Documents";
    case SpecialFolder::Personal: return "home/Documents";
    case SpecialFolder::MyMusic: return "home/Music";
    case SpecialFolder::MyVideos: return "home/Videos";
    case SpecialFolder::MyPictures: return "home/Pictures";
    case SpecialFolder::AppData: return "home/AppData/Roaming";
    case SpecialFolder::LocalAppData: return "home/AppData/Local";
    case SpecialFolder::Desktop: return "home/Desktop";
    case SpecialFolder::ProgramFiles: return "Program Files";
    case SpecialFolder::UsersPublic: return "Users/Public";
    case SpecialFolder::CommonMusic: return "Users/Public/Music";
    case SpecialFolder::CommonVideo: return "Users/Public/Videos";
    case SpecialFolder::CommonPictures: return "Users/Public/Pictures";
  }
  return nullptr;
}

// Named objects live in the runtime folder: it must be our own real folder that no one
// else could have written to, or they could plant files (or a link) that our locks and
// events would trust.
bool is_private_folder(const std::string& path, uid_t uid) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 0777) == 0700;
}

// A real folder of this user that nobody else may write to, so nobody else can swap what
// lies below it.
bool is_own_folder(const std::string& path, uid_t uid) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

// The folder levels below base, each made when missing and checked as the user's own; the
// last one private. "" when any is not.
std::string own_folder_below(const std::string& base, std::initializer_list<std::string_view> levels, uid_t uid) {
  std::string path = base;
  for (std::string_view level : levels) {
    path = join(path, level);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!is_own_folder(path, uid)) return {};
  }
  return is_private_folder(path, uid) ? path : std::string();
}

// Where a user's programs meet when both names in the temporary folder are taken: places
// no other user can take, the session's private XDG_RUNTIME_DIR first, then the home. The
// first that is the user's own, made when missing; "" when none is. Each one passed over
// goes to refused.
std::string own_runtime_folder(uid_t uid, std::vector<std::string>& refused) {
  std::string session = without_trailing_slashes(env_value("XDG_RUNTIME_DIR"));
  if (!session.empty() && session.front() == '/') {
    std::string used = is_private_folder(session, uid) ? own_folder_below(session, {"qbx"}, uid) : std::string();
    if (!used.empty()) return used;
    refused.push_back(join(session, "qbx"));
  }
  std::string home = without_trailing_slashes(home_folder());
  std::string used = is_own_folder(home, uid) ? own_folder_below(home, {".cache", "quorvale", "run"}, uid) : std::string();
  if (used.empty()) refused.push_back(join(home, ".cache/quorvale/run"));
  return used;
}

// The private folder used in place of a runtime folder that was not private, and the
// folder it replaces. It stays here rather than in the environment: setenv in a process
// with threads races every getenv. Children get it through their spawn environment.
struct Replacement {
  std::string replaced;
  std::string fresh;
};
std::mutex& replacement_lock() {
  static auto* lock = new std::mutex;  // never destroyed: detached threads may ask late
  return *lock;
}
Replacement& replacement() {
  static auto* made = new Replacement;
  return *made;
}

}  // namespace

std::string root_folder() {
  std::string root = env_value("QBX_ROOT");
  if (!root.empty()) return without_trailing_slashes(root);
  // XDG allows only absolute paths here; a relative one is ignored.
  std::string data = env_value("XDG_DATA_HOME");
  if (!data.empty() && data.front() == '/') return join(without_trailing_slashes(data), "quorvale");
  return join(without_trailing_slashes(home_folder()), ".local/share/quorvale");
}

std::string special_folder(SpecialFolder folder, bool create) {
  const char* sub = sub_path(folder);
  if (!sub) return {};
  std::string path = join(root_folder(), sub);
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) return {};
  }
  return path;
}

std::string shared_radio_folder() {
  const bool version6 = windows_major_version() > 5;
  std::string base = special_folder(version6 ? SpecialFolder::UsersPublic : SpecialFolder::CommonDocuments, true);
  return base.empty() ? std::string() : join(base, "Shared Radio");
}

std::string temp_folder() {
  std::string tmp = env_value("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return without_trailing_slashes(tmp);
}

std::string runtime_folder() {
  std::lock_guard lock(replacement_lock());
  const uid_t uid = ::geteuid();
  // systemd's RuntimeDirectory= (first entry), which no other user can take first.
  std::string path = first_entry(env_value("RUNTIME_DIRECTORY"));
  if (path.empty()) {
    path = join(temp_folder(), "qbx-" + std::to_string(uid));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  }
  // Later calls meet in the folder used in place of this one.
  Replacement& made = replacement();
  if (made.replaced == path && is_private_folder(made.fresh, uid)) return made.fresh;
  if (is_private_folder(path, uid)) return path;

  // Fixed fallbacks, so that every start of this user meets in the same folder and what is
  // kept there outlives a restart; a fresh folder only when each is taken too.
  std::vector<std::string> refused = {path};
  std::string instead = join(temp_folder(), "qbx-" + std::to_string(uid) + "-fallback");
  if (::mkdir(instead.c_str(), 0700) != 0 && errno != EEXIST) instead.clear();
  if (!is_private_folder(instead, uid)) {
    if (!instead.empty()) refused.push_back(instead);
    instead = own_runtime_folder(uid, refused);
  }
  if (instead.empty()) {
    instead = join(temp_folder(), "qbx-" + std::to_string(uid) + "-XXXXXX");
    if (!::mkdtemp(instead.data())) return {};
  }
  for (const std::string& folder : refused) {
    char line[512];
    std::snprintf(line, sizeof line, "runtime folder %s is not a private folder of uid %u: using %s\n",
                  folder.c_str(), static_cast<unsigned>(uid), instead.c_str());
    std::fputs(line, stderr);
    base::debug_output(line);
  }
  made = Replacement{path, instead};
  return instead;
}

std::string replacement_runtime_folder() {
  std::lock_guard lock(replacement_lock());
  return replacement().fresh;
}

std::string state_folder() { return first_entry(env_value("STATE_DIRECTORY")); }

std::string data_root_folder() {
  constexpr char kName[] = "/Tranwick Quorvale";
  if (windows_major_version() > 5) return special_folder(SpecialFolder::UsersPublic) + kName;
  std::string app_data = special_folder(SpecialFolder::CommonAppData, true);
  return app_data.empty() ? std::string() : app_data + kName;
}

}  // namespace qbx::sys
