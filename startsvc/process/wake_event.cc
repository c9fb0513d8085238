/*
 * Wraps a non-blocking eventfd as a manual-reset event. set adds 1 to its counter, which keeps it
 * readable; reset reads the counter back to zero; wait and is_set poll for readability.
 */
#include "startsvc/process/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qbx::startsvc {

Result<WakeEvent> WakeEvent::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno_error("eventfd");
  return WakeEvent(fd);
}

void WakeEvent::set() {
  std::uint64_t one = 1;
  ssize_t n;
  do n = ::write(fd_.get(), &one, sizeof one);
  while (n < 0 && errno == EINTR);
  // EAGAIN means the counter is full: it is signalled already.
}

void WakeEvent::reset() {
  std::uint64_t value;
  ssize_t n;
  // One read returns and clears the whole count, so one reset undoes any number of sets; an unset
  // event gives EAGAIN instead of blocking.
  do n = ::read(fd_.get(), &value, sizeof value);
  while (n < 0 && errno == EINTR);
}

bool WakeEvent::is_set() const { return wait(0) == sys::WaitResult::Signaled; }

sys::WaitResult WakeEvent::wait(int timeout_ms) const {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return sys::WaitResult::Failed;
    return r == 0 ? sys::WaitResult::Timeout : sys::WaitResult::Signaled;
  }
}

}  // namespace qbx::startsvc
