#pragma once
// Named events in shared memory: a second create of the same name opens the same event.
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/sys/wait_result.h"

namespace qbx::sys {

class NamedEvent {
 public:
  // Creates the event, or opens it when the name exists ("already exists" is reported
  // through existed()). Auto-reset unless manual_reset; not signalled unless initial.
  static Result<NamedEvent> create(const std::string& name, bool manual_reset = false,
                                   bool initial_state = false);
  NamedEvent(NamedEvent&&) noexcept;
  NamedEvent& operator=(NamedEvent&&) noexcept;
  ~NamedEvent();

  bool existed() const;
  bool set();
  bool reset();
  // An auto-reset event is consumed by the wait that sees it signalled.
  WaitResult wait(int timeout_ms);

 private:
  struct Impl;
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::sys
