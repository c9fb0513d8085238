// Fast forward and fast reverse: whole picture spans, from the pack header before an
// I (or P) picture to the pack header before the picture after it, without audio and
// padding packets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/recording_files.h"
#include "filters/zelfread/span_search.h"

namespace zelfread {

namespace {

// Pause between checks while the stream is not yet recognised.
constexpr std::uint32_t kRecogniseWaitMs = 1000;

enum ForwardState { kSeekI = 0, kFoundI = 1, kSeekP = 2, kFoundP = 3 };

}  // namespace

// Returns false at once when reading is disabled. Otherwise it waits in steps of kRecogniseWaitMs
// until recognised_ is set or reading is disabled.
bool PartFileReader::wait_recognised(Lock& lock) {
  while (!recognised_ && reading_enabled_) sleep_unlocked(lock, kRecogniseWaitMs);
  return recognised_ != 0;
}

// Copies window bytes [from, to), cut to length when the buffer is smaller, and has the audio and
// padding packets stripped from the copy. Always returns 1.
int PartFileReader::deliver_span(const std::uint8_t* window, std::uint32_t from, std::uint32_t to,
                                 std::uint8_t* buffer, std::uint32_t& length) {
  const std::uint32_t n = std::min(to - from, length);
  std::memcpy(buffer, window + from, n);
  length = n;
  StripAudioPackets(buffer, length);
  StripPaddingPackets(buffer, length);
  return 1;
}

// Fills window with up to kFastWindow bytes from position_. Returns false when a read fails or,
// across parts, when nothing could be read.
bool PartFileReader::read_forward_window(std::uint8_t* window, std::uint32_t& n) {
  n = 0;
  // A live circular recording is one file: the read starts at circular_offset(position_) and, if
  // it meets the file's end, goes on from offset 0.
  if (live_ && is_circular()) {
    const int fd = parts_[0].fd.get();
    const std::int64_t got = read_at(fd, window, kFastWindow, circular_offset(position_));
    if (got < 0) return false;
    std::int64_t rest = 0;
    if (got < kFastWindow) {
      rest = read_at(fd, window + got, kFastWindow - got, 0);
      if (rest < 0) return false;
    }
    n = static_cast<std::uint32_t>(got + rest);
    return n > 0;
  }
  // A position on a boundary belongs to the next part, so that the window is not empty.
  int i = 0;
  std::int64_t remaining = position_;
  // Walks to the part holding position_. With parts of 100 and 100 bytes, position_ 150 gives part
  // 1, offset 50; the last part takes any position past it.
  while (i + 1 < part_count_ && remaining >= parts_[i].size) {
    remaining -= parts_[i].size;
    ++i;
  }
  const std::int64_t got = read_at(parts_[i].fd.get(), window, kFastWindow, remaining);
  if (got <= 0) return false;
  n = static_cast<std::uint32_t>(got);
  // A window short of kFastWindow is topped up from the start of the next part, so a span can
  // cross a part boundary.
  if (n < kFastWindow && i + 1 < part_count_) {
    const std::int64_t rest = read_at(parts_[i + 1].fd.get(), window + n, kFastWindow - n, 0);
    if (rest <= 0) return false;
    n += static_cast<std::uint32_t>(rest);
  }
  return true;
}

// Finds the next picture span from position_, delivers it and moves position_ past it. Returns 1
// with a span, 0 when nothing is delivered.
int PartFileReader::ReadFastForward(std::uint8_t* buffer, std::uint32_t& length) {
  Lock lock(io_);
  if (!wait_recognised(lock)) return 0;
  const std::int64_t available = available_size();
  // With available 1000, position 900 and length 100 the sum reaches available, so the end is
  // posted.
  if (position_ + length >= available) {
    post(kEvStreamEnd);
    return read_after_last_part(buffer, length);
  }
  if (part_count_ == 0 || !parts_[0].fd.valid()) return 0;

  std::vector<std::uint8_t> window(kFastWindow);
  // Every skip keeps read_end_ equal to position_.
  auto advance = [this](std::int64_t by) {
    position_ += by;
    read_end_ = position_;
  };
  for (;;) {
    // A flush or a stop clears the flag; the search must not outlast it.
    if (!reading_enabled_) return 0;
    if (position_ + length >= available) {
      post(kEvStreamEnd);
      read_after_last_part(buffer, length);
      return length > 0 ? 1 : 0;
    }
    std::uint32_t n = 0;
    if (!read_forward_window(window.data(), n)) return 0;
    const std::uint8_t* w = window.data();

    // Only kSeekP looks for a P; kSeekI and both Found states look for an I.
    const int wanted = forward_state_ == kSeekP ? kPPicture : kIPicture;
    // x is an offset in the window. find_code_back's result is used as a distance counted back
    // from x, hence x - to_pack below.
    const std::uint32_t x = find_code(w, n, kPictureCode);
    if (x == kNotFound) {
      advance(n);
      continue;
    }
    const std::uint32_t to_pack = find_code_back(w, x, x, kPackCode);
    // A picture of the other type, or one with no pack before it in the window, is skipped:
    // position_ moves past its four-byte code.
    if (picture_type(w, n, x) != wanted || to_pack == kNotFound) {
      advance(x + 4);
      continue;
    }
    const std::uint32_t p = x - to_pack;
    forward_state_ = wanted == kIPicture ? kFoundI : kFoundP;

    // The span ends at the pack header before the next picture code, searched from after this one.
    const std::uint32_t next = find_code(w, n, kPictureCode, x + 4);
    const std::uint32_t to_z = next == kNotFound ? kNotFound : find_code_back(w, next, next, kPackCode);
    if (to_z == kNotFound) {
      // The picture runs past the window: look again from its pack.
      advance(p > 0 ? p : 4);
      forward_state_ = forward_state_ == kFoundI ? kSeekI : kSeekP;
      continue;
    }
    const std::uint32_t z = next - to_z;
    if (z <= p) {
      advance(z + 4);
      forward_state_ = kSeekI;
      continue;
    }
    forward_state_ = forward_state_ == kFoundI ? kSeekP : kSeekI;
    // position_ moves to the pack that closes the span, where the next search starts.
    position_ += z;
    return deliver_span(w, p, z, buffer, length);
  }
}

// Reads [start, position_), at most kFastWindow bytes, so the window ends at the current position.
bool PartFileReader::read_reverse_window(std::int64_t start, std::uint8_t* window, std::uint32_t& n) {
  n = 0;
  // Example: start 0 and position_ 3000 give want 3000 when kFastWindow is larger.
  const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(kFastWindow, position_ - start));
  if (live_ && is_circular()) {
    const int fd = parts_[0].fd.get();
    const std::int64_t w = static_cast<std::int64_t>(circular_size_mb()) * kMiB - 1;
    // w is the circular file size less one byte, and once position_ passes it start wraps. With 1
    // MiB, w is 1048575 and start 1048600 reads from offset 25.
    const std::int64_t offset = w > 0 && position_ > w ? start % w : start;
    const std::int64_t got = read_at(fd, window, want, offset);
    if (got < 0) return false;
    std::int64_t rest = 0;
    if (got < want) {
      rest = read_at(fd, window + got, want - got, 0);
      if (rest < 0) return false;
    }
    n = static_cast<std::uint32_t>(got + rest);
    return true;
  }
  int i = 0;
  std::int64_t remaining = start;
  while (i + 1 < part_count_ && remaining >= parts_[i].size) {
    remaining -= parts_[i].size;
    ++i;
  }
  const std::int64_t got = read_at(parts_[i].fd.get(), window, want, remaining);
  if (got < 0) return false;
  n = static_cast<std::uint32_t>(got);
  if (n < want && i + 1 < part_count_) {
    const std::int64_t rest = read_at(parts_[i + 1].fd.get(), window + n, want - n, 0);
    if (rest < 0) return false;
    n += static_cast<std::uint32_t>(rest);
  }
  return true;
}

int PartFileReader::ReadFastReverse(std::uint8_t* buffer, std::uint32_t& length) {
  Lock lock(io_);
  if (!wait_recognised(lock)) return 0;
  if (part_count_ == 0 || !parts_[0].fd.valid()) return 0;

  std::vector<std::uint8_t> window(kFastWindow);
  auto move_to = [this](std::int64_t at) {
    position_ = at;
    read_end_ = at;
    reverse_state_ = 0;
  };
  for (;;) {
    if (!reading_enabled_) return 0;
    // Fewer than length bytes lie behind the position: the start is posted and nothing is read.
    if (position_ - static_cast<std::int64_t>(length) < 0) {
      post(kEvStreamStart);
      return 0;
    }
    // s may be negative; below, it is clamped to 0 and the start is posted, but the search still
    // goes on in that last window.
    std::int64_t s = position_ - kFastWindow;
    if (live_ && is_circular()) {
      const std::int64_t w = static_cast<std::int64_t>(circular_size_mb()) * kMiB - 1;
      if (s <= available_size() - w) {
        // The circular file no longer holds what lies before the window.
        post(kEvCircularOldest);
        return 0;
      }
    }
    if (s <= 0) {
      s = 0;
      post(kEvStreamStart);
    }
    // The window never reaches past the position: what lies there was played already.
    std::uint32_t n = 0;
    if (!read_reverse_window(s, window.data(), n) || n == 0) return 0;
    const std::uint8_t* w = window.data();

    const std::uint32_t to_x = find_i_picture_back(w, n, n, n);
    if (to_x == kNotFound) {
      move_to(s);
      continue;
    }
    const std::uint32_t x = n - to_x;
    const std::uint32_t to_pack = find_code_back(w, x, x, kPackCode);
    if (to_pack == kNotFound) {
      // Without a pack before it in the window, the position steps back by x (4 when x is 0) and
      // the search goes on.
      move_to(position_ - (x > 0 ? x : 4));
      continue;
    }
    const std::uint32_t p = x - to_pack;
    reverse_state_ = 1;
    const std::uint32_t next = find_code(w, n, kPictureCode, x + 4);
    if (next == kNotFound) {
      // An I picture longer than the window is skipped: the next window ends at its pack.
      move_to(s + p);
      continue;
    }
    const std::uint32_t to_z = find_code_back(w, next, next, kPackCode);
    const std::uint32_t z = to_z == kNotFound ? 0 : next - to_z;
    if (to_z == kNotFound || z <= p) {
      move_to(s + (p > 0 ? p : 4));
      continue;
    }
    reverse_state_ = 0;
    // The next reverse window ends at this span's opening pack.
    position_ = s + p;
    return deliver_span(w, p, z, buffer, length);
  }
}

}  // namespace zelfread
