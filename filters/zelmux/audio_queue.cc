/*
 * Cuts pushed MPEG-1 Layer II bytes into whole frames and queues them for a reader on another
 * thread, with each public method taking the queue's mutex. push appends bytes, with or without a
 * time mark, to the timed buffer and then runs cut. cut scans for frame headers, sizes each frame
 * with layer2_frame and moves complete frames into the deque. A frame's stamp is its end time: a
 * marked frame gets its mark plus its duration, and later unmarked frames chain on from the
 * previous stamp.
 */
#include "filters/zelmux/audio_queue.h"

#include "filters/zelmux/es_format.h"

namespace zelmux {

size_t layer2_frame(const uint8_t* p, int64_t* duration) {
  using namespace esfmt;
  if (p[0] != kAudioSync || p[1] < kAudioB1Min || !(p[1] & kAudioMpeg1Bit) ||
      (p[1] & kAudioLayerMask) != kAudioLayer2 || p[2] < kAudioB2Min || p[2] >= kAudioB2End)
    return 0;
  const int khz = kSamplingKhz[p[2] >> kSamplingShift & kSamplingMask];
  if (!khz) return 0;
  const int kbps = kLayer2BitRates[p[2] >> kBitRateShift];
  // Example: 192 kbit/s at 48 kHz gives 144 * 192 / 48 = 576 bytes, plus 1 with the padding bit.
  // The duration is then 90 * 576 * 8 / 192 = 2160 ticks, which is 24 ms.
  const size_t len = static_cast<size_t>(144 * kbps / khz) + ((p[2] & kPaddingBit) ? 1 : 0);
  *duration = static_cast<int64_t>(90 * len * 8 / static_cast<size_t>(kbps));
  return len;
}

void AudioStreamQueue::push(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  block_.append(p, n);
  cut();
}

void AudioStreamQueue::push(const uint8_t* p, size_t n, int64_t time) {
  std::lock_guard<std::mutex> g(lock_);
  block_.append(p, n, time);
  cut();
}

void AudioStreamQueue::cut() {
  const uint8_t* b = block_.data();
  const size_t n = block_.size();
  size_t i = 0;
  // This bound keeps the three bytes that layer2_frame reads inside the block.
  while (i + esfmt::kAudioHeaderSize <= n) {
    int64_t duration = 0;
    const size_t len = layer2_frame(b + i, &duration);
    if (!len) {
      // No header here, so step one byte forward to resync.
      ++i;
      continue;
    }
    if (n - i < len) break;  // waits for the rest of the frame
    std::optional<int64_t> mark = block_.time_at(i, len / 2);
    // Until some frame carries a mark, whole frames are passed over and consumed without being
    // queued.
    if (mark || stamped_) {
      last_stamp_ = (mark ? *mark : last_stamp_) + duration;
      stamped_ = true;
      frames_.push_back({std::vector<uint8_t>(b + i, b + i + len), last_stamp_});
    }
    i += len;
  }
  // Whatever was passed over is done with; at most a header's first two bytes remain.
  block_.consume(i);
}

void AudioStreamQueue::clear() {
  std::lock_guard<std::mutex> g(lock_);
  block_.clear();
  frames_.clear();
  stamped_ = false;
  last_stamp_ = 0;
}

size_t AudioStreamQueue::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return frames_.size();
}

const AudioFrame* AudioStreamQueue::front() const {
  std::lock_guard<std::mutex> g(lock_);
  return frames_.empty() ? nullptr : &frames_.front();
}

void AudioStreamQueue::pop_front() {
  std::lock_guard<std::mutex> g(lock_);
  if (!frames_.empty()) frames_.pop_front();
}

std::optional<int64_t> AudioStreamQueue::front_time() const {
  std::lock_guard<std::mutex> g(lock_);
  if (frames_.empty()) return std::nullopt;
  return frames_.front().time;
}

size_t AudioStreamQueue::bytes_until(int64_t t, size_t* count) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t bytes = 0, k = 0;
  for (const AudioFrame& f : frames_) {
    if (f.time > t) break;
    bytes += f.data.size();
    ++k;
  }
  if (count) *count = k;
  return bytes;
}

void AudioStreamQueue::drop_ending_before(int64_t t) {
  std::lock_guard<std::mutex> g(lock_);
  while (!frames_.empty() && frames_.front().time < t) frames_.pop_front();
}

std::optional<size_t> AudioStreamQueue::frame_at_or_after(int64_t t) const {
  std::lock_guard<std::mutex> g(lock_);
  std::optional<size_t> last;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const int64_t ft = frames_[i].time;
    // Frames stamped 0 are skipped, so last names the latest frame with a non-zero time before t.
    if (ft == 0) continue;
    if (ft >= t) return i;
    last = i;
  }
  return last;
}

std::optional<int64_t> AudioStreamQueue::time_of(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  if (index >= frames_.size()) return std::nullopt;
  return frames_[index].time;
}

size_t AudioStreamQueue::pending_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return block_.size();
}

}  // namespace zelmux
