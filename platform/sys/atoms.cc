/*
 * Keeps a table of counted, case-insensitive names in a file mapped shared into every process that
 * uses it, so that each name gets a number all of them agree on. current_table maps the file named
 * by atom_table_path once per process and maps it again when the path or the file behind it
 * changes; Table::open sets a new file up under flock. Every public call then takes the robust
 * process-shared mutex stored in the header and works on the fixed array of slots after it. Each
 * change bumps the header's generation, which global_atom_generation reads without that mutex.
 */
#include "platform/sys/atoms.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/base/text.h"
#include "platform/sys/atom_table_format.h"
#include "platform/sys/folders.h"
#include "platform/sys/unique_fd.h"

namespace qbx::sys {
namespace {

using atom_table::Header;
using atom_table::Slot;

// A name is stored NUL-terminated in a slot of at most kMaxAtomName bytes, so an empty name, a
// longer one or one holding a NUL is refused and the callers return 0.
bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxAtomName && name.find('\0') == std::string_view::npos;
}

// Holds flock on the table file while a process checks or sets the table up.
class FileLock {
 public:
  // Retries flock when a signal interrupts it; any other failure leaves locked_ false, and open
  // then gives up rather than checking the table unlocked.
  explicit FileLock(int fd) : fd_(fd) {
    int r;
    do r = ::flock(fd_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    locked_ = r == 0;
  }
  ~FileLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// One mapping of the table file.
class Table {
 public:
  static std::shared_ptr<Table> open(const std::string& path);
  ~Table() {
    // A Table exists only once open has mapped the file, so the mapping is dropped with the last
    // shared_ptr, such as the one cached by current_table.
    if (base_) ::munmap(base_, atom_table::kFileSize);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  Header& header() { return *static_cast<Header*>(base_); }
  // Slots follow the header at kHeaderSize bytes into the mapping; index must be below kCapacity,
  // which callers keep by looping to kCapacity or by going through slot_of.
  Slot& slot(std::uint32_t index) {
    return reinterpret_cast<Slot*>(static_cast<char*>(base_) + atom_table::kHeaderSize)[index];
  }
  // Needs the same path and the same file by device and inode, so a table file deleted and made
  // anew under that name is mapped afresh.
  bool is(const std::string& path, const struct stat& st) const {
    return path == path_ && st.st_dev == dev_ && st.st_ino == ino_;
  }

 private:
  Table() = default;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  UniqueFd fd_;
  void* base_ = nullptr;
};

// magic is stored last, with release, so a process that loads it with acquire and finds kMagic
// also sees the mutex and fields. The mutex is process-shared and robust because it lives in the
// shared file and its holder may die.
bool init_table(Header& h) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&h.mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) return false;
  h.version = atom_table::kVersion;
  h.capacity = atom_table::kCapacity;
  h.next = 0;
  std::atomic_ref<std::uint32_t>(h.magic).store(atom_table::kMagic, std::memory_order_release);
  return true;
}

std::shared_ptr<Table> Table::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return nullptr;
  // Whoever holds the file lock is the only one to check, size or set up the table,
  // so two processes starting at once cannot both set it up.
  FileLock lock(fd.get());
  if (!lock.locked()) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // An empty file is grown to kFileSize, which fills it with zeros, so magic reads 0 until
  // init_table finishes.
  bool fresh = st.st_size == 0;
  if (fresh) {
    if (::ftruncate(fd.get(), static_cast<off_t>(atom_table::kFileSize)) != 0) return nullptr;
  } else if (static_cast<std::size_t>(st.st_size) != atom_table::kFileSize) {
    return nullptr;  // not a table of ours; leave it alone
  }
  void* base = ::mmap(nullptr, atom_table::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return nullptr;
  std::shared_ptr<Table> table(new Table());
  table->base_ = base;
  Header& h = table->header();
  std::uint32_t magic = std::atomic_ref<std::uint32_t>(h.magic).load(std::memory_order_acquire);
  // A sized file whose magic is still 0 was left by a process that died between ftruncate and the
  // final store in init_table, so it is set up again.
  if (!fresh && magic == 0) fresh = true;  // a set-up that died half-way
  if (fresh) {
    // Returning null drops table, whose destructor unmaps base.
    if (!init_table(h)) return nullptr;
  } else if (magic != atom_table::kMagic || h.version != atom_table::kVersion ||
             h.capacity != atom_table::kCapacity) {
    return nullptr;
  }
  table->path_ = path;
  table->dev_ = st.st_dev;
  table->ino_ = st.st_ino;
  // The descriptor moves into the table; the FileLock, declared after fd, is released as open
  // returns.
  table->fd_ = std::move(fd);
  return table;
}

// The table of QBX_ATOMS; mapped once and kept while the setting names the same file.
std::shared_ptr<Table> current_table() {
  // Both are shared by every thread; cache_mutex guards cached, while stat runs before taking it.
  static std::mutex cache_mutex;
  static std::shared_ptr<Table> cached;
  std::string path = atom_table_path();
  if (path.empty()) return nullptr;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  std::lock_guard<std::mutex> guard(cache_mutex);
  // A missing file is never served from the cache: open is called and creates it anew.
  if (cached && exists && cached->is(path, st)) return cached;
  auto table = Table::open(path);
  // A failed open keeps the earlier table cached but still returns null, so this call fails and a
  // later one tries again.
  if (table) cached = table;
  return table;
}

// The table's robust lock. A holder that died leaves the table consistent (every change
// is committed by one store), so its lock is simply taken over.
class TableLock {
 public:
  explicit TableLock(Table& table) : mutex_(&table.header().mutex) {
    int r = pthread_mutex_lock(mutex_);
    // EOWNERDEAD means the previous holder died holding the lock and this thread now has it;
    // marking it consistent lets later lockers take it normally.
    if (r == EOWNERDEAD) r = pthread_mutex_consistent(mutex_);
    locked_ = r == 0;
  }
  ~TableLock() {
    if (locked_) pthread_mutex_unlock(mutex_);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool locked() const { return locked_; }

 private:
  pthread_mutex_t* mutex_;
  bool locked_ = false;
};

// A slot whose length exceeds kMaxAtomName is treated as free, so slot_name is only built from
// lengths valid_name would accept.
bool in_use(const Slot& s) { return s.count != 0 && s.length <= kMaxAtomName; }

std::string_view slot_name(const Slot& s) { return std::string_view(s.name, s.length); }

// Index of the slot of that name, or capacity when there is none. Table locked.
std::uint32_t find_slot(Table& table, std::string_view name) {
  // Comparing lengths first skips the case-insensitive compare for most slots.
  for (std::uint32_t i = 0; i < atom_table::kCapacity; ++i) {
    const Slot& s = table.slot(i);
    if (in_use(s) && s.length == name.size() && base::ci_equal(slot_name(s), name)) return i;
  }
  return atom_table::kCapacity;
}

// Slot index of a string atom, or capacity when the number is none of ours.
std::uint32_t slot_of(Atom atom) {
  // Example: atom kFirstAtom + 3 gives index 3; anything below kFirstAtom, or from kFirstAtom +
  // kCapacity up, gives kCapacity.
  if (atom < atom_table::kFirstAtom) return atom_table::kCapacity;
  std::uint32_t index = atom - atom_table::kFirstAtom;
  return index < atom_table::kCapacity ? index : atom_table::kCapacity;
}

Atom atom_of(std::uint32_t index) { return static_cast<Atom>(atom_table::kFirstAtom + index); }

// Table locked.
void bump(Header& h) {
  std::atomic_ref<std::uint32_t> g(h.generation);
  // A plain load and store suffice because every writer holds the table lock; the release store
  // pairs with the acquire load in global_atom_generation, and the count wraps to 0 past the
  // uint32 maximum.
  g.store(g.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

// An empty QBX_ATOMS counts as unset. When the runtime folder cannot be made the path is empty,
// current_table returns null, and every call below reports failure.
std::string atom_table_path() {
  const char* set = ::getenv("QBX_ATOMS");
  if (set && *set) return set;
  std::string folder = runtime_folder();
  return folder.empty() ? std::string() : folder + "/atoms";
}

Atom global_add_atom(std::string_view name) {
  if (!valid_name(name)) return 0;
  auto table = current_table();
  if (!table) return 0;
  TableLock lock(*table);
  // Each public call fails when the robust lock cannot be taken, rather than touching slots
  // unlocked.
  if (!lock.locked()) return 0;
  std::uint32_t found = find_slot(*table, name);
  if (found < atom_table::kCapacity) {
    Slot& s = table->slot(found);
    if (s.count < std::numeric_limits<std::uint32_t>::max()) ++s.count;  // never wraps to free
    // The generation moves even though only a count changed.
    bump(table->header());
    return atom_of(found);
  }
  Header& h = table->header();
  for (std::uint32_t k = 0; k < atom_table::kCapacity; ++k) {
    // Start after the last atom made, so a freed number is not handed out again at once.
    std::uint32_t i = (h.next % atom_table::kCapacity + k) % atom_table::kCapacity;
    Slot& s = table->slot(i);
    // A slot is free only when its count is 0, which global_delete_atom leaves with length 0 too.
    if (s.count != 0) continue;
    std::memcpy(s.name, name.data(), name.size());
    s.name[name.size()] = '\0';
    s.length = static_cast<std::uint32_t>(name.size());
    // The count goes in last, with release, so the slot becomes in use only once its name and
    // length are in place.
    std::atomic_ref<std::uint32_t>(s.count).store(1, std::memory_order_release);
    h.next = (i + 1) % atom_table::kCapacity;
    bump(h);
    return atom_of(i);
  }
  return 0;  // table full
}

Atom global_find_atom(std::string_view name) {
  if (!valid_name(name)) return 0;
  auto table = current_table();
  if (!table) return 0;
  TableLock lock(*table);
  if (!lock.locked()) return 0;
  std::uint32_t found = find_slot(*table, name);
  return found < atom_table::kCapacity ? atom_of(found) : 0;
}

Atom global_delete_atom(Atom atom) {
  std::uint32_t index = slot_of(atom);
  // Numbers outside the string range, a missing table or a lock that cannot be taken return the
  // atom unchanged, which the header defines as failure.
  if (index >= atom_table::kCapacity) return atom;
  auto table = current_table();
  if (!table) return atom;
  TableLock lock(*table);
  if (!lock.locked()) return atom;
  Slot& s = table->slot(index);
  // Deleting an atom that is already free fails the same way.
  if (s.count == 0) return atom;
  // The slot becomes free, and its number may later name a different string once the add loop
  // reaches it again.
  if (--s.count == 0) s.length = 0;
  bump(table->header());
  return 0;
}

std::uint32_t global_atom_generation() {
  auto table = current_table();
  if (!table) return 0;
  // No TableLock: one acquire load of the counter that writers bump under the lock.
  return std::atomic_ref<std::uint32_t>(table->header().generation).load(std::memory_order_acquire);
}

std::string global_atom_name(Atom atom) {
  std::uint32_t index = slot_of(atom);
  if (index >= atom_table::kCapacity) return {};
  auto table = current_table();
  if (!table) return {};
  TableLock lock(*table);
  if (!lock.locked()) return {};
  const Slot& s = table->slot(index);
  return in_use(s) ? std::string(slot_name(s)) : std::string();
}

std::vector<AtomEntry> global_atom_list() {
  std::vector<AtomEntry> out;
  auto table = current_table();
  if (!table) return out;
  TableLock lock(*table);
  if (!lock.locked()) return out;
  for (std::uint32_t i = 0; i < atom_table::kCapacity; ++i) {
    const Slot& s = table->slot(i);
    // A snapshot taken under the lock; counts may change as soon as it is released.
    if (in_use(s)) out.push_back(AtomEntry{atom_of(i), std::string(slot_name(s)), s.count});
  }
  return out;
}

}  // namespace qbx::sys
