/*
 * Presents a recording split into a main file and numbered continuation parts as one stream, and
 * answers questions about its size, byte rate and circular state. Public methods take io_ and call
 * a lowercase helper that expects the lock already held, so the helpers can call one another.
 * Answers come from the writer when SetWriter has linked one. Otherwise they come from the index
 * file's header when that file is open, and failing that from the part sizes summed at open or the
 * detected rate. open_locked fills parts_ and may load the header, and refresh_index rereads the
 * header and tracks the writer's heartbeat.
 */
#include "filters/zelfread/part_file_reader.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "filters/zelfread/recording_files.h"

namespace zelfread {

namespace {

constexpr int kEmptyMainTries = 5;  // a writer may not have put anything in the file yet
constexpr std::uint32_t kEmptyMainPauseMs = 1000;
// refresh_index treats the writer as stopped once its write counter has stayed unchanged for more
// than this many seconds.
constexpr std::uint64_t kHeartbeatSeconds = 10;
// SeekTo past the end lands this many bytes before the end.
constexpr std::int64_t kSeekBackFromEnd = 16384;

class SystemClock final : public ReaderClock {
 public:
  // Milliseconds on the monotonic clock, so wall-clock changes do not disturb the heartbeat or the
  // follow timing.
  std::uint64_t now_ms() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }
  void sleep_ms(std::uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so an interrupted sleep resumes for the
    // remainder only.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
};

}  // namespace

// One clock for the whole process, built on first use.
ReaderClock& system_reader_clock() {
  static SystemClock clock;
  return clock;
}

std::int64_t seek_byte_offset(double byte_rate, std::int64_t start_100ns) {
  // A start of 0 or less, or a rate that is zero, negative or NaN, gives 0.
  if (start_100ns <= 0 || !(byte_rate > 0)) return 0;
  // The rate is cut to whole bytes and capped at 1e15 so the 128-bit products cannot overflow.
  // Example: rate 1000000 and start 10000000 (1 s) give 1e13/65536 = 152587890, times 65536 =
  // 9999999959040, divided by 1e7 = 999999 bytes.
  const auto whole = static_cast<__int128>(std::trunc(std::min(byte_rate, 1e15)));
  const __int128 blocks = whole * start_100ns / 65536;
  return static_cast<std::int64_t>(blocks * 65536 / 10000000);
}

PartFileReader::PartFileReader(const std::string& default_name, ReaderOwner* owner, std::uint32_t use_index_file,
                               ReaderClock& clock)
    : owner_(owner), clock_(clock), use_index_file_(use_index_file) {
  parts_[0].name = default_name;
  // Starts the heartbeat timer at construction, so a counter that never moves is reported stopped
  // after kHeartbeatSeconds.
  counter_seen_s_ = clock_.now_ms() / 1000;
}

PartFileReader::~PartFileReader() = default;

void PartFileReader::post(long code) {
  if (owner_) owner_->post_reader_event(code);
}

// The caller's lock is given up for the sleep and taken again, so anything read under it before
// the sleep may have changed.
void PartFileReader::sleep_unlocked(Lock& lock, std::uint32_t ms) {
  lock.unlock();
  clock_.sleep_ms(ms);
  lock.lock();
}

void PartFileReader::close_all() {
  for (Part& part : parts_) {
    part.fd.reset();
    part.size = 0;
    part.name.clear();
  }
  part_count_ = 0;
  summed_ = 0;
  index_.reset();
  index_in_use_ = false;
}

std::uint32_t PartFileReader::Open(const std::string& name) {
  Lock lock(io_);
  return open_locked(name);
}

// Called with io_ held. It resets the positions and drops every open file before opening, so a
// failed open leaves the reader with no parts.
std::uint32_t PartFileReader::open_locked(const std::string& name) {
  position_ = 0;
  read_end_ = 0;
  close_all();
  parts_[0].name = name;
  recording_ = name;

  OpenedFile main = open_shared(name);
  if (!main.fd.valid()) return main.error;
  parts_[0].fd = std::move(main.fd);

  const std::string index = index_name(name);
  // The index is used only when no writer is linked, use_index_file is nonzero and an index name
  // exists.
  if (!writer_.load() && use_index_file_ != 0 && !index.empty()) {
    OpenedFile opened = open_shared(index);
    if (opened.fd.valid()) {
      index_ = std::move(opened.fd);
      refresh_index();
      if (header_.stopped() && !header_.circular()) {
        // The writer has finished: the files alone tell the recording.
        index_.reset();
        index_in_use_ = false;
        read_end_ = 0;
      }
    }
  }

  part_count_ = 1;
  parts_[0].size = file_size(parts_[0].fd.get());
  // An empty main file is checked again up to kEmptyMainTries times, and these pauses run with io_
  // still held.
  for (int tries = 0; parts_[0].size == 0 && tries < kEmptyMainTries; ++tries) {
    clock_.sleep_ms(kEmptyMainPauseMs);
    parts_[0].size = file_size(parts_[0].fd.get());
  }
  summed_ = parts_[0].size;

  base_ = continuation_base(name);
  if (base_.empty()) return 0;
  // Continuation parts are opened in order from 1 until the first one that fails to open, at most
  // kMaxParts - 1 of them, and their sizes are added to summed_.
  for (int i = 1; i < kMaxParts; ++i) {
    const std::string part = part_name(base_, i);
    OpenedFile opened = open_shared(part);
    if (!opened.fd.valid()) break;
    Part& entry = parts_[part_count_];
    entry.fd = std::move(opened.fd);
    entry.name = part;
    entry.size = file_size(entry.fd.get());
    ++part_count_;
    summed_ += entry.size;
  }
  return 0;
}

int PartFileReader::ReopenParts() {
  Lock lock(io_);
  // With a recording name the whole open is redone. Otherwise closed slots are reopened and every
  // size is measured again, and the first slot that fails cuts part_count_ down to it.
  if (!recording_.empty()) return open_locked(recording_) == 0 ? 1 : 0;
  summed_ = 0;
  for (int i = 0; i < part_count_; ++i) {
    Part& part = parts_[i];
    if (!part.fd.valid()) {
      OpenedFile opened = open_shared(part.name);
      if (!opened.fd.valid()) {
        part_count_ = i;
        return 0;
      }
      part.fd = std::move(opened.fd);
    }
    part.size = file_size(part.fd.get());
    summed_ += part.size;
  }
  return 1;
}

void PartFileReader::RefreshIndex() {
  Lock lock(io_);
  refresh_index();
}

void PartFileReader::refresh_index() {
  if (!index_.valid()) return;
  std::uint8_t raw[index_format::kHeaderSize];
  // A short header read leaves header_ and index_in_use_ as they were.
  if (read_at(index_.get(), raw, sizeof raw, 0) != static_cast<std::int64_t>(sizeof raw)) return;
  header_ = index_format::decode(raw);
  index_in_use_ = true;

  if (position_ == 0 && header_.circular_mb != 0) {
    // Start at the oldest data the circular file still holds.
    const __int128 oldest = static_cast<__int128>(header_.bytes_written) - static_cast<__int128>(header_.circular_mb) * kMiB + 4096;
    const std::int64_t start = static_cast<std::int64_t>(std::clamp<__int128>(oldest, 0, std::max<std::int64_t>(header_.bytes_written, 0)));
    position_ = start;
    read_end_ = start;
    reposition_ = 1;
  }

  const std::uint64_t now_s = clock_.now_ms() / 1000;
  // An unchanged counter sets the stopped flag only in the local header copy. Each refresh decodes
  // the header afresh, so the flag comes back only while the counter stays still.
  if (header_.write_counter == last_counter_) {
    if (now_s - counter_seen_s_ > kHeartbeatSeconds) header_.flags |= index_format::kWriterStopped;
  } else {
    last_counter_ = header_.write_counter;
    counter_seen_s_ = now_s;
  }
}

std::int64_t PartFileReader::AvailableSize() {
  Lock lock(io_);
  return available_size();
}

std::int64_t PartFileReader::available_size() {
  // Unlike total_size, this does not reread the index header. It uses header_ as it was last
  // refreshed.
  if (writer_.load()) return index_in_use_ ? total_size() : summed_;
  return index_.valid() ? header_.bytes_written : summed_;
}

std::int64_t PartFileReader::TotalSize() {
  Lock lock(io_);
  return total_size();
}

std::int64_t PartFileReader::total_size() {
  if (TimeShiftWriter* writer = writer_.load()) {
    std::int64_t bytes = 0;
    writer->GetBytesWritten(&bytes);
    return bytes;
  }
  if (!index_.valid()) return summed_;
  refresh_index();
  return header_.bytes_written;
}

std::uint32_t PartFileReader::CircularSizeMB() {
  Lock lock(io_);
  return circular_size_mb();
}

std::uint32_t PartFileReader::circular_size_mb() {
  if (TimeShiftWriter* writer = writer_.load()) {
    std::uint32_t mb = 0;
    writer->GetCircularSizeMB(&mb);
    return mb;
  }
  if (!index_.valid()) return 0;
  if (header_.circular()) return static_cast<std::uint32_t>(header_.circular_mb);
  // For a non-circular recording the answer is the whole MiB written so far.
  return static_cast<std::uint32_t>(header_.bytes_written >> 20);
}

int PartFileReader::IsCircular() {
  Lock lock(io_);
  return is_circular() ? 1 : 0;
}

bool PartFileReader::is_circular() {
  if (TimeShiftWriter* writer = writer_.load()) return writer->IsCircular() != 0;
  return index_.valid() && header_.circular();
}

double PartFileReader::ByteRate() {
  Lock lock(io_);
  return byte_rate();
}

double PartFileReader::byte_rate() {
  if (TimeShiftWriter* writer = writer_.load()) {
    double rate = 0;
    writer->GetByteRate(&rate);
    return rate;
  }
  if (!index_.valid()) return detected_rate_;
  // The index rate is cut to whole bytes, and a non-finite one gives 0.
  return std::isfinite(header_.byte_rate) ? std::trunc(header_.byte_rate) : 0;
}

void PartFileReader::SeekTo(std::int64_t p) {
  Lock lock(io_);
  const std::int64_t total = total_size();
  // Example: total 100000 and p 200000 give 83616. A negative p becomes 0.
  if (p > total) p = std::max<std::int64_t>(std::max<std::int64_t>(total, 0) - kSeekBackFromEnd, 0);
  if (p < 0) p = 0;
  position_ = p;
  reposition_ = 1;
}

int PartFileReader::DisableReading() {
  // No lock is taken. read_next and live_wait check this flag and give up while it is 0.
  reading_enabled_ = 0;
  return 1;
}

TimeShiftWriter* PartFileReader::SetWriter(TimeShiftWriter* writer) {
  // Not under a read: the caller may release the link it gets back.
  Lock lock(io_);
  live_ = writer ? 1 : 0;
  return writer_.exchange(writer);
}

bool PartFileReader::ReadAt(std::int64_t position, std::uint8_t* buffer, std::uint32_t length) {
  Lock lock(io_);
  // Bounds are checked against summed_, the part sizes measured at open.
  if (position < 0 || position + length > summed_) return false;
  std::uint32_t done = 0;
  std::int64_t remaining = position;
  // Example: with two parts of 10 bytes, position 8 and length 5 read 2 bytes from part 0 at
  // offset 8, then 3 from part 1 at offset 0. Each piece must come in full.
  for (int i = 0; i < part_count_ && done < length; ++i) {
    const Part& part = parts_[i];
    if (remaining >= part.size) {
      remaining -= part.size;
      continue;
    }
    const std::int64_t want = std::min<std::int64_t>(length - done, part.size - remaining);
    if (read_at(part.fd.get(), buffer + done, want, remaining) != want) return false;
    done += static_cast<std::uint32_t>(want);
    remaining = 0;
  }
  return done == length;
}

std::int64_t PartFileReader::position() {
  Lock lock(io_);
  return position_;
}
std::int64_t PartFileReader::read_end() {
  Lock lock(io_);
  return read_end_;
}
bool PartFileReader::index_in_use() {
  Lock lock(io_);
  return index_in_use_;
}
int PartFileReader::part_count() {
  Lock lock(io_);
  return part_count_;
}
std::int64_t PartFileReader::summed_size() {
  Lock lock(io_);
  return summed_;
}
bool PartFileReader::any_part_open() {
  Lock lock(io_);
  return part_count_ > 0 && parts_[0].fd.valid();
}
std::string PartFileReader::main_name() {
  Lock lock(io_);
  return parts_[0].name;
}
std::string PartFileReader::current_recording() {
  Lock lock(io_);
  return recording_;
}

// Called with io_ held. The read stays inside one part and may come back short at that part's end,
// and a position past all parts gives 0.
std::int64_t PartFileReader::read_in_part(std::int64_t position, std::uint8_t* buffer, std::int64_t length) {
  std::int64_t remaining = position;
  for (int i = 0; i < part_count_; ++i) {
    if (remaining < parts_[i].size) return read_at(parts_[i].fd.get(), buffer, length, remaining);
    remaining -= parts_[i].size;
  }
  return 0;
}

}  // namespace zelfread
