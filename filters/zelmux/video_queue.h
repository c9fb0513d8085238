#pragma once
// The video input's queue: an MPEG-2 video elementary stream cut into sequence headers,
// GOP headers and pictures, each with the time its input gave it. The input pin pushes,
// the engine thread reads and removes; both under the queue's lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "filters/zelmux/timed_buffer.h"

namespace zelmux {

enum class UnitType : uint8_t { kSequenceHeader = 0, kGopHeader = 1, kPicture = 2 };

struct VideoUnit {
  UnitType type;
  std::vector<uint8_t> data;  // from its start code up to the next one
  bool has_time = false;
  int64_t time = 0;
};

class VideoStreamQueue {
 public:
  void push(const uint8_t* p, size_t n);
  void push(const uint8_t* p, size_t n, int64_t time);
  // End of input: the unit still waiting for the next start code is queued as it stands.
  void flush();
  void clear();  // bytes, marks and units

  size_t count(UnitType type) const;
  size_t size() const;
  // Index of the first unit of a type, or of the next one after index `after`.
  std::optional<size_t> first(UnitType type) const;
  std::optional<size_t> next(UnitType type, size_t after) const;
  // Time of the first picture after unit `index` whose temporal_reference is 0; none
  // when there is no such picture or it has no time.
  std::optional<int64_t> tref0_time_after(size_t index) const;
  // The unit at the head. It stays valid until pop_front() or clear(); the input side
  // only appends, so the engine may read it without the lock.
  const VideoUnit* front() const;
  std::optional<VideoUnit> copy(size_t index) const;
  std::optional<int64_t> time_of(size_t index) const;  // none without a time
  size_t bytes_before(size_t index) const;
  void pop_front();
  void remove_before(size_t index);

  void set_started();
  bool started() const;
  int frame_rate() const;
  size_t pending_bytes() const;  // bytes not yet cut into units or frames

 private:
  void cut(bool at_end);
  void queue_unit(size_t begin, size_t end);

  mutable std::mutex lock_;
  TimedBuffer block_;
  std::optional<size_t> pending_;  // offset of the start code of the unit being cut
  size_t scan_from_ = 0;
  std::deque<VideoUnit> units_;
  int64_t last_sequence_time_ = 0;
  int frame_rate_ = 0;
  bool started_ = false;
};

}  // namespace zelmux
