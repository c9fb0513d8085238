/*
 * Resolves a box's address to an identity built from its MAC, holds a fixed table of lock slots,
 * and manages global atoms named after identities. g_added remembers the atoms this process
 * created, so box_atoms_forget drops only those references. The last resolved box is carried
 * across a restart by mac_store_write and taken back by identity_at_open. Slots, the last box and
 * g_added each have their own mutex.
 */
#include "server/stream/box_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/base/mac_text.h"
#include "platform/sys/folders.h"
#include "platform/sys/unique_fd.h"
#include "server/core/priority.h"
#include "server/net/ipmac_table.h"

namespace zelsms {
namespace {

using qbx::base::tick_count;

// Free when identity is empty; stamp is the tick_count() of the take.
struct LockSlot {
  std::uint32_t stamp = 0;
  std::string identity;  // empty when free
};

std::mutex g_slots_mu;
LockSlot g_slots[kLockSlots];

// identity_at_open holds this while taking the store file, so only one open gets the record.
std::mutex g_last_mu;
LastBox g_last_box;

// Names of the per-box atoms zelsms added and has not deleted.
std::mutex g_added_mu;
// Never destroyed: connection threads may still run while exit() runs the static destructors.
std::set<std::string>& g_added = *new std::set<std::string>;

// Adds the atom when it does not exist yet; remembers it as ours.
void add_once(const std::string& name) {
  // An atom that already exists, whoever added it, is not remembered, and neither is a failed add:
  // g_added names only atoms created here.
  if (qbx::sys::global_find_atom(name) != 0 || qbx::sys::global_add_atom(name) == 0) return;
  std::lock_guard<std::mutex> g(g_added_mu);
  g_added.insert(name);
}

std::string identity_of(const std::uint8_t mac[6]) { return qbx::base::mac_to_identity(mac); }

// Reads and deletes sms_mac.sto. Only a regular file of our own counts: whatever else
// stands there (a FIFO, a device, a link) is neither waited on nor believed.
std::optional<LastBox> mac_store_take() {
  std::string path = mac_store_path();
  if (path.empty()) return std::nullopt;
  // Once the path is known the file is unlinked in every case, so a record is used at most once.
  std::optional<LastBox> out;
  qbx::sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    std::uint8_t buf[kMacStoreSize];
    // Only exactly kMacStoreSize bytes count: address bytes 0-3, then the MAC.
    if (::read(fd.get(), buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
      LastBox b;
      std::memcpy(&b.addr, buf, 4);
      std::memcpy(b.mac, buf + 4, 6);
      out = b;
    }
  }
  ::unlink(path.c_str());
  return out;
}

}  // namespace

// Stops as soon as the look-up finds nothing or the delete returns non-zero.
void delete_every_copy(const std::string& name) {
  // Bounded: a table entry cannot hold more references than this.
  for (int i = 0; i < 65536; ++i) {
    qbx::sys::Atom a = qbx::sys::global_find_atom(name);
    if (a == 0 || qbx::sys::global_delete_atom(a) != 0) return;
  }
}

void box_atom_add(const std::string& identity, const char* prefix) { add_once(prefix + identity); }

void box_atom_delete(const std::string& identity, const char* prefix) {
  std::string name = prefix + identity;
  delete_every_copy(name);
  std::lock_guard<std::mutex> g(g_added_mu);
  g_added.erase(name);
}

void box_atoms_forget(const std::string& identity) {
  std::lock_guard<std::mutex> g(g_added_mu);
  // Each of the three names found in g_added loses one reference and leaves the set.
  for (const char* prefix : {"", kKeyLockPrefix, kReadLockPrefix}) {
    auto it = g_added.find(prefix + identity);
    if (it == g_added.end()) continue;
    // Only the reference zelsms added: another program's stays.
    if (qbx::sys::Atom a = qbx::sys::global_find_atom(*it)) qbx::sys::global_delete_atom(a);
    g_added.erase(it);
  }
}

LastBox last_box_get() {
  std::lock_guard<std::mutex> g(g_last_mu);
  return g_last_box;
}

void last_box_set(std::uint32_t addr, const std::uint8_t mac[6]) {
  std::lock_guard<std::mutex> g(g_last_mu);
  g_last_box.addr = addr;
  std::memcpy(g_last_box.mac, mac, 6);
}

// An empty runtime folder gives an empty path, and the store is then neither read nor written.
std::string mac_store_path() {
  std::string folder = qbx::sys::runtime_folder();
  return folder.empty() ? std::string() : folder + "/" + kMacStoreName;
}

bool mac_store_write() {
  LastBox b = last_box_get();
  std::uint8_t buf[kMacStoreSize];
  std::memcpy(buf, &b.addr, 4);
  std::memcpy(buf + 4, b.mac, 6);
  std::string path = mac_store_path();
  if (path.empty()) return false;
  // A fresh file of our own, renamed into place: whatever stood at the name (a FIFO, a
  // link) is replaced, never opened, and a reader never sees half a record.
  std::string fresh = path + ".XXXXXX";
  qbx::sys::UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  bool ok = ::write(fd.get(), buf, sizeof buf) == static_cast<ssize_t>(sizeof buf);
  fd.reset();
  if (ok) ok = ::rename(fresh.c_str(), path.c_str()) == 0;
  // On a failed write or rename the temporary file is removed.
  if (!ok) ::unlink(fresh.c_str());
  return ok;
}

std::optional<std::string> identity_at_open(std::uint32_t addr) {
  std::uint8_t mac[6];
  if (ipmac_find(addr, mac)) {
    // A table hit also becomes the last box that mac_store_write saves.
    last_box_set(addr, mac);
    return identity_of(mac);
  }
  std::lock_guard<std::mutex> g(g_last_mu);
  if (g_last_box.addr == 0) {
    if (auto stored = mac_store_take()) {
      g_last_box.addr = stored->addr;
      // A record for another address leaves the last box empty although the file is gone: a stored
      // A and an open from B give nullopt.
      if (stored->addr == addr) {
        std::memcpy(g_last_box.mac, stored->mac, 6);
      } else {
        g_last_box = LastBox{};
      }
    }
  }
  // Address 0 marks an empty last box and never matches.
  if (g_last_box.addr != 0 && g_last_box.addr == addr) return identity_of(g_last_box.mac);
  return std::nullopt;
}

std::optional<std::string> identity_lookup(std::uint32_t addr) {
  std::uint8_t mac[6];
  if (ipmac_find(addr, mac)) return identity_of(mac);
  LastBox b = last_box_get();
  if (b.addr != 0 && b.addr == addr) return identity_of(b.mac);
  return std::nullopt;
}

// There is no duplicate check: an identity can hold several slots, and free and expire act on its
// first only.
bool lock_slot_take(const std::string& identity) {
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (auto& s : g_slots) {
    if (s.identity.empty()) {
      s.identity = identity;
      s.stamp = tick_count();
      // The lock order is g_slots_mu, then g_added_mu; freeing a slot leaves the atom.
      add_once(identity);
      return true;
    }
  }
  return false;
}

void lock_slot_free(const std::string& identity) {
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (auto& s : g_slots) {
    if (!s.identity.empty() && s.identity == identity) {
      s = LockSlot{};
      return;
    }
  }
}

void lock_slot_expire(const std::string& identity) {
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (auto& s : g_slots) {
    if (!s.identity.empty() && s.identity == identity) {
      // A difference of 61000 ticks gives 61 and frees the slot; 60999 gives 60 and keeps it.
      if ((tick_count() - s.stamp) / 1000 > 60) s = LockSlot{};
      return;
    }
  }
}

bool lock_slot_held(const std::string& identity) {
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (const auto& s : g_slots) {
    if (!s.identity.empty() && s.identity == identity) return true;
  }
  return false;
}

int lock_slots_used() {
  std::lock_guard<std::mutex> g(g_slots_mu);
  int n = 0;
  for (const auto& s : g_slots) n += s.identity.empty() ? 0 : 1;
  return n;
}

void lock_slots_clear() {
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (auto& s : g_slots) s = LockSlot{};
}

qbx::sys::Atom sshtp_lockwait(std::uint32_t addr, std::string& identity_out) {
  identity_out.clear();
  auto identity = identity_lookup(addr);
  if (!identity) return 0;  // an unknown box has no atoms to wait for
  identity_out = *identity;
  qbx::sys::Atom atom = qbx::sys::global_find_atom(*identity);
  // With no atom, a slot of this identity past the expiry age is freed.
  if (atom == 0) {
    lock_slot_expire(*identity);
    return 0;
  }
  std::uint32_t start = tick_count();
  bool vista = sms_is_vista() != 0;
  // Loops while fewer than 1000 ticks have passed: 999/100 is 9, 1000/100 is 10.
  while (atom != 0 && (tick_count() - start) / 100 <= 9) {
    // A non-zero sms_is_vista spins with yield instead of sleeping.
    if (vista) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    atom = qbx::sys::global_find_atom(*identity);
  }
  if (atom != 0) {
    char text[40];
    std::snprintf(text, sizeof text, "SMS::SLOWDOWN=%d", atom);
    qbx::base::debug_output(text);
  }
  // sshtp_reply and sshtp_reply_data send whatever this returns.
  return atom;
}

}  // namespace zelsms
