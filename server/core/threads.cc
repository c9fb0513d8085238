#include "server/core/threads.h"

#include "platform/base/debug_log.h"

namespace zelsms {

// Starts routine on a detached pthread and fills record; on failure it traces the error code and
// returns 0 with record unchanged.
int th_create(ThreadRecord& record, ThreadRoutine routine, void* argument) {
  pthread_t t;
  int err = pthread_create(&t, nullptr, routine, argument);
  if (err != 0) {
    qbx::base::trace("th_create:CreateThread::err[%d]\n", err);
    return 0;
  }
  pthread_detach(t);
  record.handle = t;
  record.id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&record) & 0xFFFFFFFFu);
  record.state = 0;
  return 1;
}

}  // namespace zelsms
