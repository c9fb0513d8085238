#pragma once
// The audio input's queue: MPEG-1 Layer II audio (48 or 32 kHz) cut into frames, each
// stamped with the 90 kHz time at which it ends. The input pin pushes, the engine thread
// reads and removes; both under the queue's lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "filters/zelmux/timed_buffer.h"

namespace zelmux {

struct AudioFrame {
  std::vector<uint8_t> data;
  int64_t time = 0;
};

class AudioStreamQueue {
 public:
  void push(const uint8_t* p, size_t n);
  void push(const uint8_t* p, size_t n, int64_t time);
  void clear();  // bytes, marks, frames and the last stamp

  size_t size() const;
  // Stays valid until pop_front() or clear(); the input side only appends.
  const AudioFrame* front() const;
  void pop_front();
  std::optional<int64_t> front_time() const;
  // Bytes and number of the frames from the head whose time is at most t.
  size_t bytes_until(int64_t t, size_t* frames) const;
  // Drops the frames at the head that end before t.
  void drop_ending_before(int64_t t);
  // Index of the first frame whose non-zero time is t or later, else of the last frame
  // with a non-zero time.
  std::optional<size_t> frame_at_or_after(int64_t t) const;
  std::optional<int64_t> time_of(size_t index) const;
  size_t pending_bytes() const;  // bytes not yet cut into units or frames

 private:
  void cut();

  mutable std::mutex lock_;
  TimedBuffer block_;
  std::deque<AudioFrame> frames_;
  bool stamped_ = false;
  int64_t last_stamp_ = 0;
};

// Length of the Layer II frame whose header is at p (3 bytes readable), 0 when p holds
// no header this queue takes; *duration gets its length in 90 kHz ticks.
size_t layer2_frame(const uint8_t* p, int64_t* duration);

}  // namespace zelmux
