#pragma once
// The engine-wide values that the key path, the control messages and the state machine
// share about the box: key lock, resume question, playback flags, what plays.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "uiengine/limits.h"

namespace qbx::uiengine {

class ControlValues {
 public:
  // Single values, written and read by the I/O thread and the state machine.
  std::atomic<std::uint32_t> key_lock_start{0};  // tick count; 0 = not started
  std::atomic<int> key_lock_limit{kKeyLockTakenSeconds};
  std::atomic<int> resume_menu{0};
  std::atomic<int> enter_flag{0};
  std::atomic<int> dvr_flag{0};
  std::atomic<int> playlist_flag{0};
  std::atomic<int> pause_display{0};

  std::string MediaType() {
    std::lock_guard lock(mutex_);
    return media_type_;
  }
  void SetMediaType(std::string type) {
    std::lock_guard lock(mutex_);
    media_type_ = std::move(type);
  }
  std::string CurrentMediaPath() {
    std::lock_guard lock(mutex_);
    return current_media_path_;
  }
  void SetCurrentMediaPath(std::string path) {
    std::lock_guard lock(mutex_);
    current_media_path_ = std::move(path);
  }
  std::int64_t FileSize() {
    std::lock_guard lock(mutex_);
    return file_size_;
  }
  void SetFileSize(std::int64_t size) {
    std::lock_guard lock(mutex_);
    file_size_ = size;
  }

  // Back to how Initialize leaves them.
  void Reset() {
    key_lock_start = 0;
    key_lock_limit = kKeyLockTakenSeconds;
    resume_menu = 0;
    enter_flag = 0;
    dvr_flag = 0;
    pause_display = 0;
    std::lock_guard lock(mutex_);
    media_type_.clear();
    current_media_path_.clear();
    file_size_ = 0;
  }

 private:
  std::mutex mutex_;
  std::string media_type_;          // upper-case extension of the last display request
  std::string current_media_path_;  // the module's current media path
  std::int64_t file_size_ = 0;      // the progress bar's end
};

}  // namespace qbx::uiengine
