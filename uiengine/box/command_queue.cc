/*
 * A ring of kSlots box commands under one mutex, with an event that is set while any command is
 * held. Push refuses before Create, after Clear and when the ring is full. Pop returns 0 when the
 * ring is empty.
 */
#include "uiengine/box/command_queue.h"

namespace qbx::uiengine {

int CommandQueue::Create() {
  std::lock_guard lock(mutex_);
  slots_ = {};
  first_ = count_ = 0;
  not_empty_.Reset();
  created_ = true;
  return 1;
}

int CommandQueue::Clear() {
  std::lock_guard lock(mutex_);
  slots_ = {};
  first_ = count_ = 0;
  not_empty_.Reset();
  created_ = false;
  return 1;
}

int CommandQueue::Push(const BoxCommand& command) {
  std::lock_guard lock(mutex_);
  if (!created_ || count_ >= kSlots) return 0;
  slots_[(first_ + count_) % kSlots] = command;
  ++count_;
  not_empty_.Set();
  return 1;
}

int CommandQueue::Pop(BoxCommand* command) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return 0;
  *command = std::move(slots_[first_]);
  // Resets the vacated slot so it keeps nothing of the command just taken.
  slots_[first_] = BoxCommand{};
  first_ = (first_ + 1) % kSlots;
  if (--count_ == 0) not_empty_.Reset();
  return 1;
}

}  // namespace qbx::uiengine
