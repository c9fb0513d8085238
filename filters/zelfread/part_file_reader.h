#pragma once
// The reader of a split recording: the main file and its continuation files as one
// stream, its kind and byte rate, sequential reads across the files, a recording still
// being written followed live (circular ones too), and the fast-forward and
// fast-reverse picture spans.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "filters/zelfread/index_header.h"
#include "filters/zelfread/reader_host.h"
#include "filters/zelfread/time_shift_writer.h"
#include "platform/sys/event.h"
#include "platform/sys/unique_fd.h"

namespace zelfread {

constexpr int kMaxParts = 100;
constexpr std::uint32_t kFastWindow = 131072;
constexpr std::int64_t kMiB = 1048576;

// RecordingKind
enum RecordingKind : int {
  kKindNone = 0,
  kKindPackUnknown = 1,
  kKindMpeg1System = 3,
  kKindMpeg2Program = 4,
  kKindRiff = 5,
  kKindTransport = 6,
  kKindDvbRadio = 7,
  kKindAnalogRadio = 8,
};

// Follow states of a live read.
enum FollowState : int { kFollowInStep = 0, kFollowTooClose = 1, kFollowTooFar = 2 };

// The byte offset that a seek to start (100 ns units) gives at a whole-number byte rate:
// rounded down to 64 KiB of rate times start first.
std::int64_t seek_byte_offset(double byte_rate, std::int64_t start_100ns);

class PartFileReader {
 public:
  // use_index_file: the "Use_IndexFile" setting, read by the caller once.
  PartFileReader(const std::string& default_name, ReaderOwner* owner, std::uint32_t use_index_file,
                 ReaderClock& clock = system_reader_clock());
  ~PartFileReader();
  PartFileReader(const PartFileReader&) = delete;
  PartFileReader& operator=(const PartFileReader&) = delete;

  // 0, or the Win32 error code of a main file that cannot be opened.
  std::uint32_t Open(const std::string& name);
  int ReopenParts();
  void RefreshIndex();
  int DetectKind();
  int DetectPal();
  double ByteRate();
  std::int64_t AvailableSize();
  std::int64_t TotalSize();
  std::uint32_t CircularSizeMB();
  int IsCircular();
  int ReadNext(std::uint8_t* buffer, std::uint32_t& length);
  void SeekTo(std::int64_t position);
  int DisableReading();
  int ReadFastForward(std::uint8_t* buffer, std::uint32_t& length);
  int ReadFastReverse(std::uint8_t* buffer, std::uint32_t& length);

  // Pull reads of a finished recording: length bytes at a stream position, across
  // parts. True when all came.
  bool ReadAt(std::int64_t position, std::uint8_t* buffer, std::uint32_t length);

  void EnableReading() { reading_enabled_ = 1; }
  bool reading_enabled() const { return reading_enabled_ != 0; }
  bool recognised() const { return recognised_ != 0; }
  void SignalWakeUp() { wake_.Set(); }
  // Live mode and the writer link go together. The link before is given back.
  TimeShiftWriter* SetWriter(TimeShiftWriter* writer);
  TimeShiftWriter* writer() const { return writer_.load(); }
  bool live() const { return live_ != 0; }
  void SetRate(double rate) { rate_ = rate; }
  double rate() const { return rate_; }
  void SetReposition() { reposition_ = 1; }

  std::int64_t position();
  std::int64_t read_end();
  int follow_state() const { return follow_state_; }
  bool index_in_use();
  int part_count();
  std::int64_t summed_size();
  bool any_part_open();
  std::string main_name();
  std::string current_recording();

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct Part {
    qbx::sys::UniqueFd fd;
    std::int64_t size = 0;
    std::string name;
  };

  std::uint32_t open_locked(const std::string& name);
  void close_all();
  void refresh_index();
  std::int64_t available_size();
  std::int64_t total_size();
  std::uint32_t circular_size_mb();
  bool is_circular();
  double byte_rate();
  void post(long code);
  void sleep_unlocked(Lock& lock, std::uint32_t ms);
  void set_read_end(std::int64_t at) { read_end_ = at; }

  // Detection.
  int detect_kind(Lock& lock);
  void examine_radio(const std::uint8_t* block, std::size_t n);
  void rate_from_clocks();
  // Reads a block at a stream offset within the part that holds it; bytes or -1.
  std::int64_t read_in_part(std::int64_t position, std::uint8_t* buffer, std::int64_t length);

  // Sequential reads.
  int read_next(Lock& lock, std::uint8_t* buffer, std::uint32_t& length);
  bool live_wait(Lock& lock, std::int64_t& size, std::uint32_t length);
  void follow_writer(std::uint32_t length);
  int read_live_circular(std::uint8_t* buffer, std::uint32_t length);
  int read_live_parts(std::uint8_t* buffer, std::uint32_t length);
  int read_parts(std::uint8_t* buffer, std::uint32_t& length);
  int read_after_last_part(std::uint8_t* buffer, std::uint32_t& length);

  // Fast reads.
  bool wait_recognised(Lock& lock);
  bool read_forward_window(std::uint8_t* window, std::uint32_t& n);
  bool read_reverse_window(std::int64_t start, std::uint8_t* window, std::uint32_t& n);
  std::int64_t circular_offset(std::int64_t position);
  int deliver_span(const std::uint8_t* window, std::uint32_t from, std::uint32_t to, std::uint8_t* buffer,
                   std::uint32_t& length);

  ReaderOwner* owner_;
  ReaderClock& clock_;
  std::mutex io_;  // files and positions: Open never closes a file under a read

  std::array<Part, kMaxParts> parts_;
  int part_count_ = 0;
  std::string recording_;
  std::string base_;
  qbx::sys::UniqueFd index_;
  index_format::Header header_;
  bool index_in_use_ = false;
  std::uint32_t use_index_file_;
  std::int64_t summed_ = 0;
  std::int64_t position_ = 0;
  std::int64_t read_end_ = 0;
  double detected_rate_ = 0;
  std::atomic<double> rate_{1.0};
  std::atomic<int> recognised_{1};
  std::atomic<int> reading_enabled_{0};
  std::atomic<int> reposition_{0};
  std::atomic<int> live_{0};
  std::atomic<TimeShiftWriter*> writer_{nullptr};
  qbx::sys::Event wake_{qbx::sys::Event::kAutoReset};
  std::uint32_t last_counter_ = 0;
  std::uint64_t counter_seen_s_ = 0;
  std::int64_t initial_lag_ = 0;
  std::uint64_t last_adjust_ms_ = 0;
  std::uint64_t last_reposition_ms_ = 0;
  std::atomic<int> follow_state_{kFollowInStep};
  int forward_state_ = 0;
  int reverse_state_ = 0;
};

}  // namespace zelfread
