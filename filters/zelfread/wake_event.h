#pragma once
// An auto-reset event inside one process: the application's way to end a live wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelfread {

class WakeEvent {
 public:
  void signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_one();
  }
  // True when signalled within ms; the event is reset.
  bool wait_ms(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool got = cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; });
    set_ = false;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace zelfread
