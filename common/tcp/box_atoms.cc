#include "common/tcp/box_atoms.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sys/atoms.h"

namespace qbx::common {
namespace {

// Far more copies than any party adds; only guards against a table that will not shrink.
constexpr int kMaxCopies = 65536;

}  // namespace

bool atom_exists(std::string_view name) { return sys::global_find_atom(name) != 0; }

void delete_every_copy(std::string_view name) {
  for (int i = 0; i < kMaxCopies; ++i) {
    sys::Atom atom = sys::global_find_atom(name);
    if (atom == 0 || sys::global_delete_atom(atom) != 0) return;
  }
}

void delete_one_copy(std::string_view name) {
  // By name, not by a remembered number: the number may have gone and been given to another.
  if (sys::Atom atom = sys::global_find_atom(name)) sys::global_delete_atom(atom);
}

bool pause_unless_stopped(int ms, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qbx::common
