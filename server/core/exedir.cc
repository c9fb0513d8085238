#include "server/core/exedir.h"

#include <cstdio>

#include "platform/base/paths.h"
#include "platform/sys/folders.h"
#include "server/core/lifecycle.h"

namespace zelsms {
namespace {

constexpr std::size_t kMaxPath = 260;

std::string compute_exedir() {
  auto path = qbx::base::program_path();
  // A path that does not fit the program folder's field is refused, never cut.
  if (!path || path->size() >= kMaxPath) {
    std::fputs("GetModuleFileName: failed\n", stderr);
    sms_terminate(-1);
  }
  auto folder = qbx::base::folder_of(*path);
  if (!folder) {
    std::fprintf(stderr, "Invalid Path: %s\n", path->c_str());
    sms_terminate(-1);
  }
  return *folder;
}

}  // namespace

const std::string& sms_exedir() {
  static const std::string dir = compute_exedir();
  return dir;
}

const std::string& sms_statedir() {
  // A service writes beside itself nowhere: its program folder is writable by no service.
  static const std::string dir = [] {
    std::string state = qbx::sys::state_folder();
    return state.empty() ? sms_exedir() : state + "/";
  }();
  return dir;
}

}  // namespace zelsms
