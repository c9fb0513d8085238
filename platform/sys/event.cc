/*
 * Implements the in-process Event with a mutex, a condition variable and a signalled flag held in
 * a State behind a unique_ptr. Set and Reset change the flag under the mutex; Wait blocks until it
 * is true, clearing it for auto-reset events. A pollable event adds an eventfd whose counter
 * mirrors the flag.
 */
#include "platform/sys/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sys/unique_fd.h"

namespace qbx::sys {

struct Event::State {
  explicit State(bool manual) : manual_reset(manual) {}
  // The descriptor follows `signalled`, under the lock: one count while set, none while not.
  void mirror(bool set) {
    if (!fd.valid()) return;
    std::uint64_t value = 1;
    ssize_t n;
    // Writing 1 makes the counter 1 and readable; a read returns the count and sets it back to 0.
    // Set and Reset mirror only when the flag changes, so the counter stays at 0 or 1.
    do n = set ? ::write(fd.get(), &value, sizeof value) : ::read(fd.get(), &value, sizeof value);
    while (n < 0 && errno == EINTR);
  }

  std::mutex mutex;
  std::condition_variable cv;
  const bool manual_reset;
  bool signalled = false;
  UniqueFd fd;
};

Event::Event(Kind kind) : s_(std::make_unique<State>(kind == kManualReset)) {}
Event::Event(std::unique_ptr<State> state) : s_(std::move(state)) {}
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;

Result<Event> Event::pollable() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno_error("eventfd");
  // Pollable events are always manual-reset, so Wait never clears a flag the descriptor mirrors.
  auto state = std::make_unique<State>(true);
  state->fd.reset(fd);
  return Event(std::move(state));
}

void Event::Set() {
  std::lock_guard lock(s_->mutex);
  if (!s_->signalled) s_->mirror(true);
  s_->signalled = true;
  // Manual-reset releases every waiter; auto-reset wakes one, whose Wait clears the flag.
  if (s_->manual_reset) s_->cv.notify_all();
  else s_->cv.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(s_->mutex);
  if (s_->signalled) s_->mirror(false);
  s_->signalled = false;
}

bool Event::Wait(int timeout_ms) const {
  std::unique_lock lock(s_->mutex);
  auto ready = [this] { return s_->signalled; };
  if (timeout_ms < 0) {
    s_->cv.wait(lock, ready);
  } else if (!s_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  if (!s_->manual_reset) s_->signalled = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard lock(s_->mutex);
  return s_->signalled;
}

int Event::fd() const { return s_->fd.valid() ? s_->fd.get() : -1; }

}  // namespace qbx::sys
