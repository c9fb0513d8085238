#include "platform/sys/folders.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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
// events would trust. Why path is not such a folder of uid, for the log; "" when it is one.
std::string why_not_private(const std::string& path, uid_t uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != uid) return path + " belongs to uid " + std::to_string(st.st_uid);
  if ((st.st_mode & 0777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    return path + " has mode " + mode + ", not 0700";
  }
  return {};
}

bool is_private_folder(const std::string& path, uid_t uid) {
  return !path.empty() && why_not_private(path, uid).empty();
}

// A group only this user is in: their primary group, naming no one else as a member and
// nobody else's primary group, as systems that give each user a group of their own make
// it. Such a group writing to a folder is the user writing to it.
bool group_is_users_alone(gid_t gid, uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || !user || user->pw_gid != gid) return false;
  const std::string name = user->pw_name;
  std::vector<char> group_buf(65536);
  struct group gr {};
  struct group* group = nullptr;
  if (::getgrgid_r(gid, &gr, group_buf.data(), group_buf.size(), &group) != 0 || !group) return false;
  for (char** member = group->gr_mem; *member; ++member) {
    if (name != *member) return false;
  }
  // Nor anyone's primary group but the user's; an entry that cannot be read leaves that
  // unknown, so no.
  bool alone = true;
  ::setpwent();
  for (;;) {
    struct passwd other {};
    struct passwd* next = nullptr;
    const int r = ::getpwent_r(&other, buf.data(), buf.size(), &next);
    if (r == ENOENT) break;
    if (r != 0 || !next || (next->pw_gid == gid && next->pw_uid != uid)) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

// Why others could change what lies below path, "" when nobody but this user (or root,
// when root_too) can: a real folder of theirs that only they may write to. A folder of
// root's that everyone may write to but that is sticky, as /tmp is, lets nobody else move
// what the user has in it.
std::string why_not_own(const std::string& path, uid_t uid, bool root_too) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != uid && !(root_too && st.st_uid == 0))
    return path + " belongs to uid " + std::to_string(st.st_uid);
  if (st.st_uid == 0 && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & 002) return "others may write to " + path;
  if ((st.st_mode & 020) && !group_is_users_alone(st.st_gid, uid))
    return "group " + std::to_string(st.st_gid) + " may write to " + path;
  return {};
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Where a link of the user's leads (a cache on another disk, say), when that is as much the
// user's own as the folder the link stands in: a folder of the user's with every level
// above it the user's or root's, written by nobody else. "" with why when it is not.
std::string own_link_target(const std::string& link, const struct stat& link_st, uid_t uid, std::string& why) {
  if (link_st.st_uid != uid && link_st.st_uid != 0) {
    why = link + " is a link of uid " + std::to_string(link_st.st_uid);
    return {};
  }
  std::unique_ptr<char, FreeDeleter> real(::realpath(link.c_str(), nullptr));
  if (!real) {
    why = link + " leads nowhere: " + std::strerror(errno);
    return {};
  }
  const std::string target = real.get();
  std::string level_why = why_not_own("/", uid, true);
  for (std::size_t end = 0; level_why.empty() && end != std::string::npos;) {
    end = target.find('/', end + 1);
    const bool last = end == std::string::npos;
    level_why = why_not_own(last ? target : target.substr(0, end), uid, !last);
  }
  if (!level_why.empty()) {
    why = link + " leads to " + target + ", and " + level_why;
    return {};
  }
  return target;
}

// The folder levels below base, each made when missing and checked as the user's own (a
// link followed to where it leads when that is the user's own too); the last one
// private. "" with why when any is not.
std::string own_folder_below(const std::string& base, std::initializer_list<std::string_view> levels, uid_t uid,
                             std::string& why) {
  std::string path = base;
  for (std::string_view level : levels) {
    path = join(path, level);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      why = "cannot make " + path + ": " + std::strerror(errno);
      return {};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      path = own_link_target(path, st, uid, why);
      if (path.empty()) return {};
    } else if (why = why_not_own(path, uid, false); !why.empty()) {
      return {};
    }
  }
  why = why_not_private(path, uid);
  return why.empty() ? path : std::string();
}

// A place passed over, and why.
struct Refusal {
  std::string place;
  std::string why;
};

// Where a user's programs meet when both names in the temporary folder are taken: places
// no other user can take, the session's private XDG_RUNTIME_DIR first, then the home. The
// first that is the user's own, made when missing; "" when none is. Each one passed over
// goes to refused.
std::string own_runtime_folder(uid_t uid, std::vector<Refusal>& refused) {
  std::string session = without_trailing_slashes(env_value("XDG_RUNTIME_DIR"));
  if (!session.empty() && session.front() == '/') {
    std::string why = why_not_private(session, uid);
    std::string used = why.empty() ? own_folder_below(session, {"qbx"}, uid, why) : std::string();
    if (!used.empty()) return used;
    refused.push_back({join(session, "qbx"), why});
  }
  std::string home = without_trailing_slashes(home_folder());
  std::string why = why_not_own(home, uid, false);
  std::string used = why.empty() ? own_folder_below(home, {".cache", "quorvale", "run"}, uid, why) : std::string();
  if (used.empty()) refused.push_back({join(home, ".cache/quorvale/run"), why});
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
  std::vector<Refusal> refused = {{path, why_not_private(path, uid)}};
  std::string instead = join(temp_folder(), "qbx-" + std::to_string(uid) + "-fallback");
  std::string why;
  if (::mkdir(instead.c_str(), 0700) != 0 && errno != EEXIST)
    why = "cannot make " + instead + ": " + std::strerror(errno);
  else
    why = why_not_private(instead, uid);
  if (!why.empty()) {
    refused.push_back({instead, why});
    instead = own_runtime_folder(uid, refused);
  }
  if (instead.empty()) {
    instead = join(temp_folder(), "qbx-" + std::to_string(uid) + "-XXXXXX");
    if (!::mkdtemp(instead.data())) return {};
  }
  for (const Refusal& r : refused) {
    const std::string line = "runtime folder " + r.place + " is not a private folder of uid " + std::to_string(uid) +
                             " (" + r.why + "): using " + instead + "\n";
    std::fputs(line.c_str(), stderr);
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
