/*
 * Implements the Win32 registry calls on top of one regedit-format file per predefined root, kept
 * in registry_folder(). Reads go through current(), which stats the file and returns a cached
 * parsed tree while its Stamp is unchanged. Writes go through modify(), which takes an exclusive
 * flock on a side .lock file, rereads the file, edits a clone of the tree, writes a temporary
 * file, renames it into place and caches the new tree. An HKEY__ holds only a root, a path and
 * access rights, so every call looks its key up again by path, and a key removed in the meantime
 * gives ERROR_KEY_DELETED.
 */
#include "platform/sys/registry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/sys/folders.h"
#include "platform/sys/reg_file.h"
#include "platform/sys/unique_fd.h"

// An opened key: its root and path. The magic number tells a live handle from anything else.
struct HKEY__ {
  // Checked by resolve and RegCloseKey before a handle is used; RegCloseKey clears it.
  static constexpr std::uint32_t kLive = 0x52454B59;  // "REKY"
  std::uint32_t magic = kLive;
  int root = 0;
  std::vector<std::string> path;
  REGSAM sam = 0;
};

namespace qbx::sys {
namespace {

// Index order matches predefined_root; the names are also the file names and the root section
// names.
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

int predefined_root(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  return -1;
}

// Any errno not listed is reported as ERROR_CANTWRITE.
LONG errno_to_win32(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_CANTWRITE;
  }
}

// What identifies one version of a file: every write renames a new file into place with
// a modification time later than the one before.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  // Any difference, including a new inode with the same size and time, counts as a new version of
  // the file.
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp stamp_of(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

// tree is null whenever error is set; copies of a Snapshot share the same const tree.
struct Snapshot {
  Stamp stamp;
  LONG error = ERROR_SUCCESS;
  std::shared_ptr<const RegKeyNode> tree;
};

std::mutex g_cache_mutex;
// Allocated once and never destroyed, so it stays usable during static destruction.
std::map<std::string, Snapshot>& cache() {
  static auto* c = new std::map<std::string, Snapshot>;
  return *c;
}

// The tree of a root whose file does not exist yet.
std::shared_ptr<RegKeyNode> empty_tree(int root) {
  auto t = std::make_shared<RegKeyNode>();
  t->name = kRootNames[root];
  return t;
}

// Reads and parses the file through an open descriptor.
Snapshot load(int root, const std::string& file, int fd) {
  Snapshot snap;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    snap.error = ERROR_CANTREAD;
    return snap;
  }
  snap.stamp = stamp_of(st);
  // The size is checked before the buffer is allocated.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxRegFileSize) {
    base::debug_output("registry: " + file + ": file too large");
    snap.error = ERROR_BADDB;
    return snap;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    // Reads at explicit offsets, retrying on EINTR; a zero return means the file ended early.
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A short read, for example from a file that shrank, is reported as unreadable rather than
  // parsing part of the text.
  if (got != text.size()) {
    snap.error = ERROR_CANTREAD;
    return snap;
  }
  auto parsed = parse_reg_file(text, kRootNames[root]);
  if (!parsed) {
    // The file is only reported, never rewritten; modify refuses to write over it as well.
    base::debug_output("registry: " + file + ": " + parsed.error().message + "; the file is left as it is");
    snap.error = ERROR_BADDB;
    return snap;
  }
  snap.tree = std::shared_ptr<const RegKeyNode>(std::move(parsed.value()));
  return snap;
}

// The current tree of a root, from the cache while the file is unchanged.
Snapshot current(int root) {
  std::string file = registry_folder() + "/" + kRootNames[root] + ".reg";
  Snapshot snap;
  struct stat st {};
  // A missing file reads as an empty tree; this result is not cached.
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      snap.tree = empty_tree(root);
      return snap;
    }
    snap.error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    return snap;
  }
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = cache().find(file);
    // A cache hit needs the stamp to match this stat exactly.
    if (it != cache().end() && it->second.stamp == stamp_of(st)) return it->second;
  }
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      snap.tree = empty_tree(root);
      return snap;
    }
    snap.error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    return snap;
  }
  // load takes its stamp from fstat on the open descriptor, so the cached stamp describes the text
  // actually read, even if the file was replaced after the stat above.
  snap = load(root, file, fd.get());
  std::lock_guard lock(g_cache_mutex);
  // Failed loads are cached too, so an unparsable file keeps returning ERROR_BADDB without being
  // reread until its stamp changes.
  cache()[file] = snap;
  return snap;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns now when it is later than before, else before plus one nanosecond: with before at 100 s
// 999999999 ns and a clock not past it, the result is 101 s 0 ns. Every write's mtime is therefore
// above the previous one, so Stamp sees the change even when the clock is coarse or went back.
timespec later_of(timespec now, timespec before) {
  if (now.tv_sec > before.tv_sec || (now.tv_sec == before.tv_sec && now.tv_nsec > before.tv_nsec)) return now;
  timespec t = before;
  if (++t.tv_nsec >= 1000000000) {
    t.tv_nsec = 0;
    ++t.tv_sec;
  }
  return t;
}

// Changes one root's file under its lock. change returns a result and sets changed when
// the tree must be written.
template <class Change>
LONG modify(int root, Change change) {
  // A failure to create the folder is not checked here; it shows up when the open below fails.
  std::string folder = registry_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string file = folder + "/" + kRootNames[root] + ".reg";
  // The lock is on a separate file because every write replaces the .reg file by rename, which
  // would leave a lock taken on the .reg file attached to the old inode.
  UniqueFd lock(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return errno_to_win32(errno);
  // Retries when a signal interrupts the wait; the lock is released when the lock descriptor
  // closes on return.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_CANTWRITE;
  }
  // Under the lock the file is read afresh: another process may have written it.
  Snapshot snap;
  // A new file gets 0644; an existing file keeps its permission bits.
  mode_t mode = 0644;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) {
    snap = load(root, file, fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    snap.tree = empty_tree(root);
  } else {
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
  }
  if (snap.error != ERROR_SUCCESS) return snap.error;  // never overwrite what we cannot read
  // snap.tree is const and, once cached, shared with readers, so the change works on a deep copy.
  std::shared_ptr<RegKeyNode> tree = snap.tree->clone();
  bool changed = false;
  // change returns a Win32 result and sets changed only when it altered the tree.
  LONG result = change(*tree, changed);
  // Nothing is written and the cache is left as it was when change fails or reports no change.
  if (result != ERROR_SUCCESS || !changed) return result;

  std::string text = format_reg_file(*tree, kRootNames[root]);
  // One temporary name per root is enough because only the holder of the lock writes it.
  std::string temp = file + ".tmp";
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.valid()) return errno_to_win32(errno);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Access time is now; the modification time is pushed past the old file's. When there was no
  // file, the old mtime is zero, so now is used.
  timespec times[2] = {now, later_of(now, snap.stamp.mtime)};
  struct stat written {};
  // Data is flushed to disk before the rename, and fstat records the stamp of the file that is
  // about to take the name.
  if (!write_all(out.get(), text) || ::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0 ||
      ::fstat(out.get(), &written) != 0) {
    LONG err = errno_to_win32(errno);
    ::unlink(temp.c_str());
    return err;
  }
  // The descriptor is closed before the rename.
  out.reset();
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    LONG err = errno_to_win32(errno);
    ::unlink(temp.c_str());
    return err;
  }
  // Syncing the folder makes the rename durable; a failure here is ignored because the new file is
  // already in place.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  Snapshot fresh;
  // The renamed file keeps the inode and times recorded here, so the next current() finds a
  // matching stamp and uses this tree without rereading.
  fresh.stamp = stamp_of(written);
  fresh.tree = std::move(tree);
  std::lock_guard guard(g_cache_mutex);
  cache()[file] = std::move(fresh);
  return ERROR_SUCCESS;
}

// Rejects names longer than max and names containing a zero byte, CR or LF.
bool valid_name(std::string_view name, std::size_t max) {
  return name.size() <= max && name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Appends the parts of a sub-key path ("a\b\c"); one trailing "\" is allowed.
LONG append_path(std::vector<std::string>& path, LPCSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_SUCCESS;
  std::string_view s(sub_key);
  // One trailing backslash is dropped; a leading or doubled backslash leaves an empty part and
  // gives ERROR_BADKEY.
  if (s.back() == '\\') s.remove_suffix(1);
  while (true) {
    std::size_t slash = s.find('\\');
    std::string_view part = s.substr(0, slash);
    if (part.empty() || !valid_name(part, kMaxRegKeyName)) return ERROR_BADKEY;
    path.emplace_back(part);
    // The depth limit counts the whole path, including the parts inherited from the handle.
    if (path.size() > kMaxRegKeyDepth) return ERROR_BADKEY;
    if (slash == std::string_view::npos) return ERROR_SUCCESS;
    s.remove_prefix(slash + 1);
  }
}

// The root, key path and access rights that a call acts on, after the handle and sub-key are
// combined.
struct Target {
  int root = -1;
  std::vector<std::string> path;
  REGSAM sam = KEY_ALL_ACCESS;
};

// Predefined roots always get KEY_ALL_ACCESS; opened handles carry the rights they were opened
// with, and the sub-key parts are appended after the handle's own path.
LONG resolve(HKEY key, LPCSTR sub_key, Target& t) {
  int root = predefined_root(key);
  if (root >= 0) {
    t.root = root;
    t.sam = KEY_ALL_ACCESS;
  } else {
    if (!key || key->magic != HKEY__::kLive) return ERROR_INVALID_HANDLE;
    t.root = key->root;
    t.path = key->path;
    t.sam = key->sam;
  }
  return append_path(t.path, sub_key);
}

// An empty path returns the root node itself.
const RegKeyNode* find(const RegKeyNode& tree, const std::vector<std::string>& path) {
  const RegKeyNode* node = &tree;
  for (const auto& part : path) {
    node = node->find_subkey(part);
    if (!node) return nullptr;
  }
  return node;
}
RegKeyNode* find(RegKeyNode& tree, const std::vector<std::string>& path) {
  return const_cast<RegKeyNode*>(find(static_cast<const RegKeyNode&>(tree), path));
}

// The handle is heap-allocated and freed by RegCloseKey.
HKEY new_handle(const Target& t, REGSAM sam) {
  auto* h = new HKEY__;
  h->root = t.root;
  h->path = t.path;
  h->sam = sam;
  return h;
}

// Size-query rule: with out null, only *out_size receives the needed size; with a buffer that is
// too small, the needed size is stored and ERROR_MORE_DATA returned without copying. With out_size
// null as well, nothing is done and the call succeeds.
LONG copy_data(const std::vector<BYTE>& data, LPBYTE out, LPDWORD out_size) {
  if (out && !out_size) return ERROR_INVALID_PARAMETER;
  if (!out_size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (out) {
    if (*out_size < needed) {
      *out_size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(out, data.data(), needed);
  }
  *out_size = needed;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *size characters (the zero included); on success *size is
// the name's length.
LONG copy_name(const std::string& name, LPSTR out, LPDWORD size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  // *size must leave room for the zero: a 5-character name needs *size of at least 6. On failure
  // *size is left unchanged, unlike copy_data.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

std::string registry_folder() {
  // A non-empty QBX_REGISTRY replaces the default folder.
  const char* env = ::getenv("QBX_REGISTRY");
  std::string folder = env && *env ? std::string(env) : root_folder() + "/registry";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string registry_file(HKEY root) {
  int r = predefined_root(root);
  // Handles other than the predefined roots have no file of their own, so the result is empty.
  if (r < 0) return {};
  return registry_folder() + "/" + kRootNames[r] + ".reg";
}

}  // namespace qbx::sys

using namespace qbx::sys;

// The options argument is ignored. sam is stored on the handle and checked only by the calls that
// later use it; opening reads the tree only to see that the key exists.
LONG RegOpenKeyEx(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, sub_key, t)) return r;
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  if (!find(*snap.tree, t.path)) return ERROR_FILE_NOT_FOUND;
  *result = new_handle(t, sam);
  return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, LPCSTR sub_key, PHKEY result) {
  return RegOpenKeyEx(key, sub_key, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyEx(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM sam, const SECURITY_ATTRIBUTES*,
                    PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, sub_key, t)) return r;
  // An existing key is opened without touching the file, so a read-only registry still
  // answers.
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  bool created = false;
  if (!find(*snap.tree, t.path)) {
    // The rights checked are those of the handle passed in, or KEY_ALL_ACCESS for a predefined
    // root.
    if (!(t.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Levels up to the handle's own path must still exist: if that key was removed after the check
    // above, the change fails with ERROR_KEY_DELETED instead of recreating it. Under a predefined
    // root every level may be created.
    std::size_t base_depth = predefined_root(key) >= 0 ? 0 : key->path.size();
    LONG r = modify(t.root, [&](RegKeyNode& tree, bool& changed) -> LONG {
      RegKeyNode* node = &tree;
      for (std::size_t i = 0; i < t.path.size(); ++i) {
        bool made = false;
        RegKeyNode* next = node->find_subkey(t.path[i]);
        if (!next) {
          if (i < base_depth) return ERROR_KEY_DELETED;
          next = &node->get_or_add_subkey(t.path[i], &made);
        }
        created = created || made;
        node = next;
      }
      // If another process created the key after the check above, nothing is made, nothing is
      // written, and the disposition reports an existing key.
      changed = created;
      return ERROR_SUCCESS;
    });
    if (r) return r;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(t, sam);
  return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY key, LPCSTR sub_key, PHKEY result) {
  return RegCreateKeyEx(key, sub_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  // Closing a predefined root does nothing.
  if (predefined_root(key) >= 0) return ERROR_SUCCESS;
  if (!key || key->magic != HKEY__::kLive) return ERROR_INVALID_HANDLE;
  key->magic = 0;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  Target t;
  // Only checks the handle.
  return resolve(key, nullptr, t);  // every write is already on disk
}

LONG RegQueryValueEx(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD data_size) {
  // reserved must be null.
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  if (!(t.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  const RegKeyNode* node = find(*snap.tree, t.path);
  if (!node) return ERROR_KEY_DELETED;
  // A null value name means the default value.
  const RegValue* v = node->find_value(value_name ? value_name : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  return copy_data(v->data, data, data_size);
}

LONG RegSetValueEx(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size) {
  // A null data pointer is allowed only with a size of zero.
  if (!data && data_size) return ERROR_INVALID_PARAMETER;
  std::string name = value_name ? value_name : "";
  if (!valid_name(name, kMaxRegValueName)) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  if (!(t.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // The bytes are copied before the lock is taken, so the caller's buffer is not read under the
  // lock.
  std::vector<BYTE> bytes(data, data + data_size);
  return modify(t.root, [&](RegKeyNode& tree, bool& changed) -> LONG {
    RegKeyNode* node = find(tree, t.path);
    if (!node) return ERROR_KEY_DELETED;
    const RegValue* old = node->find_value(name);
    // Setting a value to the type and bytes it already has leaves the file and its stamp
    // untouched.
    if (old && old->type == type && old->data == bytes) return ERROR_SUCCESS;
    node->set_value(name, type, std::move(bytes));
    changed = true;
    return ERROR_SUCCESS;
  });
}

// Removing a value that is not there gives ERROR_FILE_NOT_FOUND and writes nothing.
LONG RegDeleteValue(HKEY key, LPCSTR value_name) {
  std::string name = value_name ? value_name : "";
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  if (!(t.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return modify(t.root, [&](RegKeyNode& tree, bool& changed) -> LONG {
    RegKeyNode* node = find(tree, t.path);
    if (!node) return ERROR_KEY_DELETED;
    if (!node->remove_value(name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// whole is true when a sub-key names the key to remove. Without a sub-key only RegDeleteTree is
// allowed, and it empties the handle's key instead of removing it.
LONG delete_key(HKEY key, LPCSTR sub_key, bool tree_too) {
  Target t;
  if (LONG r = resolve(key, sub_key, t)) return r;
  bool whole = sub_key && *sub_key;
  if (!whole && !tree_too) return ERROR_INVALID_PARAMETER;
  return modify(t.root, [&](RegKeyNode& tree, bool& changed) -> LONG {
    if (!whole) {  // RegDeleteTree with no sub-key: everything below, the key stays
      RegKeyNode* node = find(tree, t.path);
      if (!node) return ERROR_KEY_DELETED;
      changed = !node->subkeys.empty() || !node->values.empty();
      node->subkeys.clear();
      node->values.clear();
      return ERROR_SUCCESS;
    }
    // t.path has at least one part here, because a non-empty sub-key either added a part in
    // append_path or made resolve fail.
    std::vector<std::string> parent_path(t.path.begin(), t.path.end() - 1);
    RegKeyNode* parent = find(tree, parent_path);
    RegKeyNode* node = parent ? parent->find_subkey(t.path.back()) : nullptr;
    if (!node) return ERROR_FILE_NOT_FOUND;
    // RegDeleteKey refuses a key that has subkeys; values alone do not stop it.
    if (!tree_too && !node->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->remove_subkey(t.path.back());
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKey(HKEY key, LPCSTR sub_key) { return delete_key(key, sub_key, false); }
LONG RegDeleteTree(HKEY key, LPCSTR sub_key) { return delete_key(key, sub_key, true); }

LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR key_class,
                  LPDWORD class_size, FILETIME* last_write) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  if (!(t.sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  const RegKeyNode* node = find(*snap.tree, t.path);
  if (!node) return ERROR_KEY_DELETED;
  // Indexes the stored order; each call rereads the tree, so a change between calls can shift or
  // skip entries.
  if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  if (LONG r = copy_name(node->subkeys[index]->name, name, name_size)) return r;
  // Keys have no class and no write time here: the class is always empty and the time zero.
  if (key_class && class_size && *class_size) key_class[0] = 0;
  if (class_size) *class_size = 0;
  if (last_write) *last_write = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD name_size) {
  // name_size is passed by address, so the length written back never reaches the caller.
  return RegEnumKeyEx(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                  LPBYTE data, LPDWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  if (!(t.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  const RegKeyNode* node = find(*snap.tree, t.path);
  if (!node) return ERROR_KEY_DELETED;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = node->values[index];
  if (LONG r = copy_name(v.name, name, name_size)) return r;
  if (type) *type = v.type;
  return copy_data(v.data, data, data_size);
}

// The lengths reported are byte counts of the UTF-8 names, and max_value_len includes the
// terminating zeros of text data.
LONG RegQueryInfoKey(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                     LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                     LPDWORD max_value_len, LPDWORD security_descriptor, FILETIME* last_write) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = resolve(key, nullptr, t)) return r;
  Snapshot snap = current(t.root);
  if (snap.error) return snap.error;
  const RegKeyNode* node = find(*snap.tree, t.path);
  if (!node) return ERROR_KEY_DELETED;
  DWORD max_key = 0, max_name = 0, max_data = 0;
  for (const auto& k : node->subkeys) max_key = std::max<DWORD>(max_key, DWORD(k->name.size()));
  for (const auto& v : node->values) {
    max_name = std::max<DWORD>(max_name, DWORD(v.name.size()));
    max_data = std::max<DWORD>(max_data, DWORD(v.data.size()));
  }
  if (key_class && class_size && *class_size) key_class[0] = 0;
  if (class_size) *class_size = 0;
  if (sub_keys) *sub_keys = DWORD(node->subkeys.size());
  if (max_sub_key_len) *max_sub_key_len = max_key;
  if (max_class_len) *max_class_len = 0;
  if (values) *values = DWORD(node->values.size());
  if (max_value_name_len) *max_value_name_len = max_name;
  if (max_value_len) *max_value_len = max_data;
  if (security_descriptor) *security_descriptor = 0;
  if (last_write) *last_write = FILETIME{0, 0};
  return ERROR_SUCCESS;
}
