#pragma once
// An unnamed manual-reset event inside the engine (the frame and update-request events
// that the engine's threads share).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qbx::uiengine {

class ManualEvent {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  // True when signalled within the time.
  bool Wait(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; });
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return signalled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace qbx::uiengine
