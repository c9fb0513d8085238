// Sequential reads: a finished recording across its parts, and a recording the writer
// is still writing, followed live (circular or in parts).
#include <algorithm>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/recording_files.h"

namespace zelfread {

namespace {

constexpr std::uint32_t kRecogniseWaitMs = 1000;
// live_wait waits in steps of kLiveWaitMs, two per round, and follow_writer reclassifies at most
// once per kFollowPeriodMs.
constexpr std::uint32_t kLiveWaitMs = 100;
constexpr std::uint64_t kFollowPeriodMs = 1000;
constexpr std::int64_t kLivePartMinimum = kMiB;  // a smaller part is the one being written

}  // namespace

int PartFileReader::ReadNext(std::uint8_t* buffer, std::uint32_t& length) {
  Lock lock(io_);
  return read_next(lock, buffer, length);
}

int PartFileReader::read_next(Lock& lock, std::uint8_t* buffer, std::uint32_t& length) {
  // Without a writer link the index header is reread on each call, which also drives the heartbeat
  // check.
  if (!writer_.load()) refresh_index();
  // Waits while detection has not recognised the recording, releasing io_ each second. If reading
  // is disabled, the wait ends with 0.
  while (!recognised_) {
    if (!reading_enabled_) return 0;
    sleep_unlocked(lock, kRecogniseWaitMs);
  }
  std::int64_t size = available_size();
  // Posted on every call made at position 0, not only the first.
  if (position_ == 0) post(kEvStreamStart);
  if (part_count_ == 0 || !parts_[0].fd.valid()) return 0;

  if (reposition_) {
    reposition_ = 0;
    if (live_) {
      // After a seek in live mode, the distance behind the written end is kept as initial_lag_,
      // the lag that follow_writer measures against.
      initial_lag_ = position_ < size ? size - position_ : 0;
      follow_state_ = kFollowInStep;
      last_adjust_ms_ = clock_.now_ms();
      last_reposition_ms_ = last_adjust_ms_;
    }
  }

  // Example for a finished recording: size 1000, position 900 and length 200 give length 100. At
  // position 1000 the end event is posted instead.
  if (position_ + length >= size) {
    if (!live_) {
      if (position_ >= size) {
        post(kEvStreamEnd);
        return read_after_last_part(buffer, length);
      }
      // A finished recording is read to its last byte.
      length = static_cast<std::uint32_t>(size - position_);
    } else {
      post(kEvLiveWaiting);
      if (!live_wait(lock, size, length)) return 0;
    }
  }

  if (live_) {
    follow_writer(length);
    if (is_circular()) return read_live_circular(buffer, length);
    return read_live_parts(buffer, length);
  }
  return read_parts(buffer, length);
}

// Reads from the start of the slot just past the counted parts when that slot holds an open file.
// It always returns 0 and sets length to the bytes it got.
int PartFileReader::read_after_last_part(std::uint8_t* buffer, std::uint32_t& length) {
  std::uint32_t got = 0;
  if (part_count_ < kMaxParts && parts_[part_count_].fd.valid()) {
    const std::int64_t n = read_at(parts_[part_count_].fd.get(), buffer, length, 0);
    if (n > 0) got = static_cast<std::uint32_t>(n);
    position_ += got;
  }
  length = got;
  return 0;
}

bool PartFileReader::live_wait(Lock& lock, std::int64_t& size, std::uint32_t length) {
  // Loops while the owner is active. With no owner the loop is skipped and only the checks after
  // it apply.
  while (owner_ && owner_->reader_active()) {
    if (!recognised_ || !reading_enabled_) {
      post(kEvLiveGaveUp);
      return false;
    }
    if (position_ + length < size) break;
    if (header_.stopped()) {
      post(kEvWriterStopped);
      return false;
    }
    // The lock goes for the wait: a new Open or a seek may come meanwhile.
    lock.unlock();
    bool woken = false;
    // Up to two waits of kLiveWaitMs: on the wake event when a writer is linked, otherwise plain
    // sleeps. Plain sleeps never count as woken, so without a writer every round reports slow.
    for (int i = 0; i < 2 && !woken; ++i) {
      if (writer_.load()) {
        woken = wake_.Wait(int(kLiveWaitMs));
      } else {
        clock_.sleep_ms(kLiveWaitMs);
      }
    }
    lock.lock();
    if (!woken) {
      post(kEvLiveSlow);
      follow_state_ = kFollowTooClose;
    }
    refresh_index();
    size = available_size();
  }
  if (!recognised_ || !reading_enabled_ || part_count_ == 0 || !parts_[0].fd.valid()) {
    post(kEvLiveGaveUp);
    return false;
  }
  size = available_size();
  return true;
}

void PartFileReader::follow_writer(std::uint32_t length) {
  const std::uint64_t now = clock_.now_ms();
  if (now - last_adjust_ms_ <= kFollowPeriodMs) return;
  const std::int64_t size = available_size();
  const double rate = byte_rate();
  // Example at 400000 bytes per second: q is 100000 and h is 4000. With size 10000000 and
  // initial_lag_ 2000000 the threshold is 7900000, so an end below that is too far behind and one
  // above 9996000 is too close.
  const auto q = static_cast<std::int64_t>(0.25 * rate);
  const auto h = static_cast<std::int64_t>(0.01 * rate);
  const std::int64_t threshold = std::max(size - initial_lag_ - q, q);
  const std::int64_t end = position_ + length;
  if (end < threshold) {
    follow_state_ = kFollowTooFar;
  } else if (end > size - h) {
    follow_state_ = kFollowTooClose;
  } else {
    follow_state_ = kFollowInStep;
  }
  last_adjust_ms_ = now;
}

std::int64_t PartFileReader::circular_offset(std::int64_t position) {
  // Example with 64 MiB: w is 67108863, so position 67108864 maps to 1. Positions up to w, and any
  // position when the size is 0 MiB, pass through unchanged.
  const std::int64_t w = static_cast<std::int64_t>(circular_size_mb()) * kMiB - 1;
  if (w <= 0 || position <= w) return position;
  return position % w;
}

int PartFileReader::read_live_circular(std::uint8_t* buffer, std::uint32_t length) {
  const std::int64_t size = available_size();
  const std::int64_t offset = circular_offset(position_);
  if (position_ > size) position_ = size;
  const int fd = parts_[0].fd.get();
  const std::int64_t got = read_at(fd, buffer, length, offset);
  if (got < 0) {
    post(kEvCircularReadFailed);
    return 0;
  }
  read_end_ = position_ + got;
  // A short read marks the wrap point, so the rest is read from the start of the file and must
  // come in full.
  if (got < length) {
    const std::int64_t rest = read_at(fd, buffer + got, length - got, 0);
    if (rest < 0) {
      post(kEvWrapReadFailed);
      return 0;
    }
    if (rest < length - got) {
      post(kEvWrapReadShort);
      return 0;
    }
  }
  position_ += length;
  return 1;
}

int PartFileReader::read_live_parts(std::uint8_t* buffer, std::uint32_t length) {
  int i = 0;
  std::int64_t remaining = position_;
  // Walks forward only past parts of at least kLivePartMinimum. A smaller part, or the last one,
  // is where the read starts.
  while (i + 1 < part_count_ && parts_[i].size >= kLivePartMinimum && remaining >= parts_[i].size) {
    remaining -= parts_[i].size;
    ++i;
  }
  const std::int64_t got = read_at(parts_[i].fd.get(), buffer, length, remaining);
  if (got < 0) {
    post(kEvLivePartReadFailed);
    return 0;
  }
  if (got < length) {
    if (i + 1 >= kMaxParts) {
      post(kEvLiveNextOpenFailed);
      return 0;
    }
    Part& next = parts_[i + 1];
    // The next part is opened on demand from base_, and the current part's size is measured again
    // because the writer has moved on.
    if (!next.fd.valid()) {
      const std::string name = part_name(base_, i + 1);
      OpenedFile opened = open_shared(name);
      if (base_.empty() || !opened.fd.valid()) {
        post(kEvLiveNextOpenFailed);
        return 0;
      }
      parts_[i].size = file_size(parts_[i].fd.get());
      next.fd = std::move(opened.fd);
      next.name = name;
      next.size = 0;
      part_count_ = std::max(part_count_, i + 2);
    }
    // What the writer has not put in the next part yet cannot be handed on as data.
    const std::int64_t rest = read_at(next.fd.get(), buffer + got, length - got, 0);
    if (rest != length - got) {
      post(kEvLiveNextReadFailed);
      return 0;
    }
  }
  position_ += length;
  read_end_ = position_;
  return 1;
}

int PartFileReader::read_parts(std::uint8_t* buffer, std::uint32_t& length) {
  int i = 0;
  std::int64_t remaining = position_;
  // The strict comparison keeps a position exactly at a part's end in that part. Its read then
  // gives 0 bytes, and the loop below moves on to the next part.
  while (i < part_count_ && remaining > parts_[i].size) {
    remaining -= parts_[i].size;
    ++i;
  }
  if (i >= part_count_) {
    post(kEvReadFailed);
    return 0;
  }
  // position_ advances by the full request before the read, whatever the read returns.
  position_ += length;
  const std::int64_t got = read_at(parts_[i].fd.get(), buffer, length, remaining);
  if (got < 0) {
    post(kEvReadFailed);
    return 0;
  }
  read_end_ = position_;
  // A read may span more than one boundary when parts are smaller than the buffer.
  const int first = i;
  auto done = static_cast<std::uint32_t>(got);
  while (done < length) {
    if (i + 1 >= part_count_) {
      // When the first part alone was short, length is cut to what came. A shortfall later in the
      // chain leaves length as requested.
      post(i == first ? kEvLastPartShort : kEvNextPartShort);
      if (i == first) length = done;
      return 0;
    }
    ++i;
    if (!parts_[i].fd.valid()) {
      post(kEvNextPartClosed);
      length = done;
      return 0;
    }
    const std::int64_t rest = read_at(parts_[i].fd.get(), buffer + done, length - done, 0);
    if (rest < 0) {
      post(kEvNextPartReadFailed);
      return 0;
    }
    done += static_cast<std::uint32_t>(rest);
  }
  return 1;
}

}  // namespace zelfread
