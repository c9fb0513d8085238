#pragma once
// Named mutexes: flock locks on files in the runtime folder. A holder that died counts
// as released (Windows' "abandoned", which the callers take as acquired). Recursive
// for the owning thread, as Windows mutexes are.
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/sys/wait_result.h"

namespace qbx::sys {

class NamedMutex {
 public:
  static Result<NamedMutex> open(const std::string& name);
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  ~NamedMutex();

  WaitResult lock(int timeout_ms);
  // False when the calling thread does not own it.
  bool unlock();

 private:
  struct Impl;
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Holds a NamedMutex for a scope; owns() tells whether the lock was had.
class NamedMutexLock {
 public:
  NamedMutexLock(NamedMutex& mutex, int timeout_ms)
      : mutex_(mutex), owns_(mutex.lock(timeout_ms) == WaitResult::Signaled) {}
  ~NamedMutexLock() {
    if (owns_) mutex_.unlock();
  }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;
  bool owns() const { return owns_; }

 private:
  NamedMutex& mutex_;
  bool owns_;
};

}  // namespace qbx::sys
