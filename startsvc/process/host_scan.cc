#include "startsvc/process/host_scan.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/text.h"
#include "platform/sys/unique_fd.h"

namespace qbx::startsvc {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";  // an executable replaced while it runs

// The process's executable, or "" when it cannot be read (another user's, a kernel thread).
std::string executable_of(pid_t pid) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  std::string exe(target, static_cast<std::size_t>(n));
  if (exe.size() > kDeletedMark.size() && exe.ends_with(kDeletedMark)) exe.resize(exe.size() - kDeletedMark.size());
  return exe;
}

bool is_pid(const char* name, pid_t& pid) {
  char* end = nullptr;
  long v = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || v <= 0 || v > INT_MAX) return false;
  pid = static_cast<pid_t>(v);
  return true;
}

}  // namespace

int kill_programs(const std::vector<std::string>& folders, const std::string& name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int killed = 0;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc)) {
    pid_t pid;
    if (!is_pid(e->d_name, pid) || pid == self) continue;
    // Hold the process first, so that what we check is what we signal: a number
    // reused after the check would otherwise get the signal.
    sys::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) continue;
    std::string exe = executable_of(pid);
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) continue;
    std::string folder = exe.substr(0, slash);
    if (!base::ci_equal(std::string_view(exe).substr(slash + 1), name)) continue;
    bool ours = false;
    for (const auto& f : folders) ours = ours || f == folder;
    if (!ours) continue;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0) ++killed;
  }
  ::closedir(proc);
  return killed;
}

}  // namespace qbx::startsvc
