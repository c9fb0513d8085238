/*
 * A bounded, mutex-guarded FIFO of box commands. Create opens it empty, Clear empties and closes
 * it, and Push refuses while it is closed. not_empty_ is set on every push and reset when Pop
 * takes the last command.
 */
#include "uiengine/command_queue.h"

namespace qbx::uiengine {

int CommandQueue::Create() {
  std::lock_guard lock(mutex_);
  slots_.clear();
  not_empty_.Reset();
  created_ = true;
  return 1;
}

int CommandQueue::Clear() {
  std::lock_guard lock(mutex_);
  slots_.clear();
  not_empty_.Reset();
  created_ = false;
  return 1;
}

int CommandQueue::Push(const BoxCommand& command) {
  std::lock_guard lock(mutex_);
  if (!created_ || slots_.size() >= kSlots) return 0;
  slots_.push_back(command);
  not_empty_.Set();
  return 1;
}

int CommandQueue::Pop(BoxCommand* command) {
  std::lock_guard lock(mutex_);
  if (slots_.empty()) return 0;
  *command = std::move(slots_.front());
  slots_.pop_front();
  if (slots_.empty()) not_empty_.Reset();
  return 1;
}

}  // namespace qbx::uiengine
