#pragma once
// An unnamed manual-reset event that poll() can wait on beside descriptors: set, it stays
// readable until reset.
#include "platform/base/result.h"
#include "platform/sys/unique_fd.h"
#include "platform/sys/wait_result.h"

namespace qbx::startsvc {

class WakeEvent {
 public:
  static Result<WakeEvent> create();
  WakeEvent(WakeEvent&&) noexcept = default;
  WakeEvent& operator=(WakeEvent&&) noexcept = default;

  void set();
  void reset();
  bool is_set() const;
  sys::WaitResult wait(int timeout_ms) const;
  int fd() const { return fd_.get(); }

 private:
  explicit WakeEvent(int fd) : fd_(fd) {}
  sys::UniqueFd fd_;
};

}  // namespace qbx::startsvc
