#pragma once
// The global atoms that the UI engine and the streaming server use as a lock on one box,
// and the waits on them. Every wait ends early when its owner asks to stop.
#include <stop_token>
#include <string>
#include <string_view>

#include "common/shared_names.h"

namespace qbx::common {

using names::kKeyLockPrefix;
using names::kReadLockPrefix;
using names::kServerMarker;
constexpr std::string_view kSendGuardPrefix = "XX-";  // + identity: our writer re-entrancy

inline std::string send_guard_atom(std::string_view identity) {
  return std::string(kSendGuardPrefix) + std::string(identity);
}
inline std::string read_lock_atom(std::string_view identity) {
  return std::string(kReadLockPrefix) + std::string(identity);
}

bool atom_exists(std::string_view name);
// An atom counts its adds: delete until a look-up no longer finds it.
void delete_every_copy(std::string_view name);
// Deletes one copy when the atom exists.
void delete_one_copy(std::string_view name);

// Sleeps ms milliseconds; false (at once) when stop is or becomes requested.
bool pause_unless_stopped(int ms, const std::stop_token& stop);

}  // namespace qbx::common
