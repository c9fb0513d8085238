/*
 * Cuts an MPEG-2 video stream into units at sequence header, GOP and picture start codes. Each
 * push appends bytes to block_, with an optional time mark, and runs cut. cut scans from
 * scan_from_, and each cutting start code closes the pending unit through queue_unit, which copies
 * the bytes and takes the mark lying exactly at its start. cut then consumes the bytes already
 * handled and rebases pending_ and scan_from_ by the amount dropped. The reader methods work on
 * units_ under the same lock.
 */
#include "filters/zelmux/video_queue.h"

#include <cstring>

#include "filters/zelmux/es_format.h"

namespace zelmux {

namespace {

// Bytes a start code of this kind needs in the block; 0 when it does not cut units.
size_t cut_need(uint8_t code) {
  // Any other start code returns 0, so it stays inside the unit being cut.
  switch (code) {
    case esfmt::kSequenceHeaderCode: return esfmt::kSequenceHeaderMin;
    case esfmt::kGopCode:
    case esfmt::kPictureCode: return esfmt::kGopOrPictureMin;
    default: return 0;
  }
}

UnitType unit_type(uint8_t code) {
  if (code == esfmt::kSequenceHeaderCode) return UnitType::kSequenceHeader;
  if (code == esfmt::kGopCode) return UnitType::kGopHeader;
  // Only codes with a nonzero cut_need reach here, so anything else is a picture.
  return UnitType::kPicture;
}

// Next 00 00 01 at or after `from` with a fourth byte inside the block; n when none.
size_t find_prefix(const uint8_t* b, size_t n, size_t from) {
  size_t i = from;
  // memchr looks for the 01 from i+2 and stops before the last byte, so a prefix it finds always
  // has a fourth byte inside the block.
  while (i + 3 < n) {
    const void* one = std::memchr(b + i + 2, 0x01, n - 1 - (i + 2));
    if (!one) return n;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - b);
    if (b[at - 1] == 0 && b[at - 2] == 0) return at - 2;
    // The next memchr begins just past this 01, because any prefix that ends before it has already
    // been ruled out.
    i = at - 1;
  }
  return n;
}

}  // namespace

void VideoStreamQueue::push(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  block_.append(p, n);
  cut(false);
}

void VideoStreamQueue::push(const uint8_t* p, size_t n, int64_t time) {
  std::lock_guard<std::mutex> g(lock_);
  block_.append(p, n, time);
  cut(false);
}

void VideoStreamQueue::flush() {
  std::lock_guard<std::mutex> g(lock_);
  cut(true);
  block_.clear();
  pending_.reset();
  scan_from_ = 0;
}

void VideoStreamQueue::cut(bool at_end) {
  const uint8_t* b = block_.data();
  const size_t n = block_.size();
  size_t i = scan_from_;
  for (;;) {
    i = find_prefix(b, n, i);
    if (i >= n) break;
    const size_t need = cut_need(b[i + 3]);
    if (!need) {
      ++i;
      continue;
    }
    // scan_from_ keeps i, so this same start code is checked again once enough bytes have arrived.
    if (n - i < need) break;  // counts once more bytes arrived
    if (pending_) queue_unit(*pending_, i);
    pending_ = i;
    i += 4;
  }
  // With nothing left to scan, the last three bytes are rescanned, since a 00 00 01 may be split
  // across pushes. For example, with n=10 the next scan starts at 7.
  scan_from_ = i < n ? i : (n > 3 ? n - 3 : 0);  // a prefix may end the block
  if (at_end) {
    // At end of input the pending unit is queued only if its header is whole.
    if (pending_ && n - *pending_ >= cut_need(b[*pending_ + 3])) queue_unit(*pending_, n);
    return;
  }
  if (pending_ && n - *pending_ > esfmt::kUnitMax) pending_.reset();  // garbage, not video
  // Bytes before the unit being cut are done with; without one, only a tail that may
  // begin a start code is kept.
  size_t drop = pending_ ? *pending_ : (n > esfmt::kCutKeep ? n - esfmt::kCutKeep : 0);
  // Without a pending unit, nothing at or after scan_from_ is dropped, so a start code still
  // waiting for its header bytes survives.
  if (!pending_ && scan_from_ < drop) drop = scan_from_;
  block_.consume(drop);
  // The offsets were taken before consume, so they shift down by the number of bytes dropped.
  if (pending_) *pending_ -= drop;
  scan_from_ -= drop;
}

void VideoStreamQueue::queue_unit(size_t begin, size_t end) {
  const uint8_t* p = block_.data() + begin;
  // A unit cut short by the next start code has no whole header.
  if (end - begin > esfmt::kUnitMax || end - begin < cut_need(p[3])) return;
  VideoUnit u;
  u.type = unit_type(p[3]);
  u.data.assign(p, p + (end - begin));
  // With tolerance 0, only a mark placed on the start code's first byte counts.
  if (auto t = block_.time_at(begin, 0)) {
    u.has_time = true;
    u.time = *t;
  }
  if (u.type == UnitType::kSequenceHeader) {
    // A sequence header with no time resets the base for later GOP-start pictures to 0.
    last_sequence_time_ = u.has_time ? u.time : 0;
    frame_rate_ = esfmt::kFrameRates[p[esfmt::kFrameRateOffset] & esfmt::kFrameRateMask];
  } else if (u.type == UnitType::kPicture && !u.has_time && esfmt::tref_is_zero(p)) {
    // The first picture shown in a GOP: two frames before the sequence header's time.
    u.time = last_sequence_time_ - (frame_rate_ ? 180000 / frame_rate_ : 7200);
    u.has_time = true;
  }
  units_.push_back(std::move(u));
}

void VideoStreamQueue::clear() {
  std::lock_guard<std::mutex> g(lock_);
  block_.clear();
  pending_.reset();
  scan_from_ = 0;
  units_.clear();
}

size_t VideoStreamQueue::count(UnitType type) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t c = 0;
  for (const VideoUnit& u : units_) c += u.type == type;
  return c;
}

size_t VideoStreamQueue::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return units_.size();
}

std::optional<size_t> VideoStreamQueue::first(UnitType type) const {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < units_.size(); ++i)
    if (units_[i].type == type) return i;
  return std::nullopt;
}

std::optional<size_t> VideoStreamQueue::next(UnitType type, size_t after) const {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = after + 1; i < units_.size(); ++i)
    if (units_[i].type == type) return i;
  return std::nullopt;
}

std::optional<int64_t> VideoStreamQueue::tref0_time_after(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = index + 1; i < units_.size(); ++i) {
    const VideoUnit& u = units_[i];
    // Only pictures with temporal_reference 0 are considered, and the first one found decides the
    // answer even when it has no time.
    if (u.type != UnitType::kPicture || !esfmt::tref_is_zero(u.data.data())) continue;
    if (!u.has_time) return std::nullopt;
    return u.time;
  }
  return std::nullopt;
}

const VideoUnit* VideoStreamQueue::front() const {
  std::lock_guard<std::mutex> g(lock_);
  // units_ is a deque, so push_back from the input side does not invalidate a reference to the
  // front element.
  return units_.empty() ? nullptr : &units_.front();
}

std::optional<VideoUnit> VideoStreamQueue::copy(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  if (index >= units_.size()) return std::nullopt;
  return units_[index];
}

std::optional<int64_t> VideoStreamQueue::time_of(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  if (index >= units_.size() || !units_[index].has_time) return std::nullopt;
  return units_[index].time;
}

size_t VideoStreamQueue::bytes_before(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t bytes = 0;
  // The index is clamped by units_.size(), so an index past the end sums every unit.
  for (size_t i = 0; i < index && i < units_.size(); ++i) bytes += units_[i].data.size();
  return bytes;
}

void VideoStreamQueue::pop_front() {
  std::lock_guard<std::mutex> g(lock_);
  if (!units_.empty()) units_.pop_front();
}

void VideoStreamQueue::remove_before(size_t index) {
  std::lock_guard<std::mutex> g(lock_);
  // An index past the end empties the queue instead of erasing out of range.
  if (index > units_.size()) index = units_.size();
  units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(index));
}

void VideoStreamQueue::set_started() {
  std::lock_guard<std::mutex> g(lock_);
  started_ = true;
}

bool VideoStreamQueue::started() const {
  std::lock_guard<std::mutex> g(lock_);
  return started_;
}

int VideoStreamQueue::frame_rate() const {
  std::lock_guard<std::mutex> g(lock_);
  return frame_rate_;
}

size_t VideoStreamQueue::pending_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return block_.size();
}

}  // namespace zelmux
