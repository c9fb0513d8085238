#include "server/core/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/debug_log.h"
#include "platform/sys/os_version.h"

namespace zelsms {
namespace {

// The multimedia scheduler's "high" priority, and what the real-time class maps to here:
// a strong nice value rather than a real-time policy, so no thread can starve the PC.
constexpr int kMultimediaNice = -10;
constexpr int kRealtimeClassNice = -15;

std::atomic<int> g_task_index{0};
std::atomic<long> g_registration{0};  // the registered thread's id; 0 when none

bool set_thread_nice(long tid, int nice_value) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) == 0;
}

}  // namespace

int sms_is_vista() { return qbx::sys::windows_major_version() == 6 ? 1 : 0; }

int sms_raise_priority() {
  if (!sms_is_vista()) return 1;
  g_task_index = 0;
  long tid = ::syscall(SYS_gettid);
  if (!set_thread_nice(tid, kMultimediaNice)) {
    qbx::base::trace("AvSetMmThreadCharacteristics::err[%d]\n", errno);
    return 5;
  }
  g_registration = tid;
  return 0;
}

int sms_adjust_thread_priority() {
  long reg = g_registration;
  if (sms_is_vista() && reg != 0) {
    if (!set_thread_nice(::syscall(SYS_gettid), kMultimediaNice)) {
      qbx::base::trace("AvSetMmThreadPriority::err[%d]\n", errno);
    }
  }
  qbx::base::trace("thread priority %d\n", ::getpriority(PRIO_PROCESS, 0));
  return 1;
}

bool set_realtime_priority_class() {
  if (::setpriority(PRIO_PROCESS, 0, kRealtimeClassNice) != 0) {
    qbx::base::trace("SetPriorityClass::err[%d]\n", errno);
    return false;
  }
  return true;
}

}  // namespace zelsms
