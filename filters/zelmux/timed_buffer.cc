/*
 * Keeps a byte block that grows at its end. Consumed bytes at the front are skipped through head_
 * and not erased at once. Time marks hold absolute positions, base_ plus an offset, so consuming
 * bytes never renumbers them. time_at walks the marks from newest to oldest. consume drops the
 * marks behind the new base and compacts the vector once the skipped prefix is large enough.
 */
#include "filters/zelmux/timed_buffer.h"

#include <cstring>

namespace zelmux {

void TimedBuffer::append(const uint8_t* p, size_t n) {
  if (n) bytes_.insert(bytes_.end(), p, p + n);
}

void TimedBuffer::append(const uint8_t* p, size_t n, int64_t time) {
  const uint64_t at = base_ + size();
  // A newer mark at the same place hides the older one.
  if (!marks_.empty() && marks_.back().at == at) marks_.pop_back();
  marks_.push_back({at, time});
  append(p, n);
}

std::optional<int64_t> TimedBuffer::time_at(size_t offset, size_t tolerance) const {
  const uint64_t at = base_ + offset;
  for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
    if (it->at > at) continue;
    // Marks are in position order, so the first mark at or before the position decides. For
    // example, a mark at 100 answers a query at 102 with tolerance 2, but not a query at 103.
    if (at - it->at <= tolerance) return it->time;
    break;  // older marks lie further before
  }
  return std::nullopt;
}

void TimedBuffer::consume(size_t offset) {
  if (offset > size()) offset = size();
  head_ += offset;
  base_ += offset;
  while (!marks_.empty() && marks_.front().at < base_) marks_.pop_front();
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= 64 * 1024 && head_ >= bytes_.size() / 2) {
    std::memmove(bytes_.data(), bytes_.data() + head_, bytes_.size() - head_);
    bytes_.resize(bytes_.size() - head_);
    head_ = 0;
  }
}

void TimedBuffer::clear() {
  // base_ moves past the remaining bytes rather than back to zero, so positions keep rising across
  // clears and a later mark can never match an earlier one's position.
  base_ += size();
  bytes_.clear();
  head_ = 0;
  marks_.clear();
}

}  // namespace zelmux
