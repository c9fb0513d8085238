#pragma once
// The per-box atoms shared with the UI engine, the lock slots, and the box whose MAC an
// open last found (kept across a restart in sms_mac.sto).
#include <cstdint>
#include <optional>
#include <string>

#include "common/shared_names.h"
#include "platform/sys/atoms.h"

namespace zelsms {

constexpr int kLockSlots = 32;
constexpr std::size_t kIdentityBuffer = 32;
constexpr const char* kMacStoreName = "sms_mac.sto";
constexpr std::size_t kMacStoreSize = 10;  // 4 address bytes as held in memory, then the MAC

using qbx::names::kKeyLockPrefix;
using qbx::names::kReadLockPrefix;

// Deletes the atom until a look-up no longer finds it.
void delete_every_copy(const std::string& name);

// The per-box atoms zelsms adds itself (prefix + identity): added only when absent, and
// remembered, so that they stay as few as the boxes zelsms knows.
void box_atom_add(const std::string& identity, const char* prefix);
// Deletes every copy of prefix + identity and forgets it.
void box_atom_delete(const std::string& identity, const char* prefix);
// A box that left the IP-to-MAC table: the atoms zelsms added for it go.
void box_atoms_forget(const std::string& identity);

struct LastBox {
  std::uint32_t addr = 0;  // network order; 0 = empty
  std::uint8_t mac[6] = {};
};

// last_box, under its own lock.
LastBox last_box_get();
void last_box_set(std::uint32_t addr, const std::uint8_t mac[6]);
// The path of sms_mac.sto in the private runtime folder; "" when there is none.
std::string mac_store_path();
// Writes last_box to sms_mac.sto (a fresh file renamed into place); false when it cannot.
bool mac_store_write();

// The box's MAC at an open: the IP-to-MAC table (which also sets last_box), else
// sms_mac.sto when last_box is empty, else last_box when it is this address.
std::optional<std::string> identity_at_open(std::uint32_t addr);
// The same without changing anything: the table, then last_box.
std::optional<std::string> identity_lookup(std::uint32_t addr);

// Lock slots: taking one adds the BoxSendLock atom; false when all are taken.
bool lock_slot_take(const std::string& identity);
void lock_slot_free(const std::string& identity);
// Frees the first slot of the identity when it is older than 60 whole seconds.
void lock_slot_expire(const std::string& identity);
bool lock_slot_held(const std::string& identity);
int lock_slots_used();
void lock_slots_clear();  // tests

// Waits up to about one second while the box's BoxSendLock atom exists; the atom still
// there afterwards, or 0. identity_out gets the identity (empty for an unknown box).
qbx::sys::Atom sshtp_lockwait(std::uint32_t addr, std::string& identity_out);

}  // namespace zelsms
