#pragma once
// An unnamed event inside one process, manual- or auto-reset. A pollable one (manual-reset)
// also keeps a descriptor that poll() can wait on beside others: readable while set.
#include <memory>

#include "platform/base/result.h"

namespace qbx::sys {

class Event {
 public:
  enum Kind { kManualReset, kAutoReset };
  explicit Event(Kind kind = kManualReset);
  static Result<Event> pollable();
  Event(Event&&) noexcept;
  Event& operator=(Event&&) noexcept;
  ~Event();

  void Set();
  void Reset();
  // True when signalled within the time (negative: no limit); an auto-reset event is reset
  // by the wait that takes it.
  bool Wait(int timeout_ms) const;
  bool IsSet() const;
  // The descriptor of a pollable event, else -1.
  int fd() const;

 private:
  struct State;
  explicit Event(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace qbx::sys
