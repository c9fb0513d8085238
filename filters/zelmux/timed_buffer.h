#pragma once
// A byte block that grows at its end and is consumed from its front, with time marks at
// offsets of the block (90 kHz times, as the inputs gave them).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zelmux {

class TimedBuffer {
 public:
  void append(const uint8_t* p, size_t n);
  void append(const uint8_t* p, size_t n, int64_t time);  // marks the first appended byte
  // The newest mark at offset or at most tolerance bytes before it.
  std::optional<int64_t> time_at(size_t offset, size_t tolerance) const;
  // Drops the bytes and marks before offset; what follows moves to the front.
  void consume(size_t offset);
  void clear();

  const uint8_t* data() const { return bytes_.data() + head_; }
  size_t size() const { return bytes_.size() - head_; }
  size_t marks() const { return marks_.size(); }

 private:
  struct Mark {
    uint64_t at;  // position counted from the first byte ever appended
    int64_t time;
  };
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;   // consumed bytes still at the front of bytes_
  uint64_t base_ = 0; // position of data()[0]
  std::deque<Mark> marks_;  // oldest first
};

}  // namespace zelmux
