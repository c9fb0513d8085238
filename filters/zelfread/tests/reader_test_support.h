#pragma once
// What the reader tests share: an owner that records events, a clock the test moves,
// a writer object the test drives, index files, and recordings made by ffmpeg.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "filters/zelfread/index_header.h"
#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/time_shift_writer.h"

namespace zelfread::test {

class EventLog final : public ReaderOwner {
 public:
  void post_reader_event(long code) override;
  bool reader_active() override { return active.load(); }
  std::vector<long> codes();
  bool has(long code);
  int count(long code);
  void clear();

  std::atomic<bool> active{true};

 private:
  std::mutex mutex_;
  std::vector<long> codes_;
};

// Time moves only when the test moves it, or by what the reader sleeps.
class FakeClock final : public ReaderClock {
 public:
  std::uint64_t now_ms() override { return now.load(); }
  void sleep_ms(std::uint32_t ms) override;
  std::atomic<std::uint64_t> now{1000000};
};

class FakeWriter final : public TimeShiftWriter {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  long Reserved3() override { return 0; }
  long Reserved4() override { return 0; }
  long Reserved5() override { return 0; }
  long GetBytesWritten(std::int64_t* bytes) override;
  long Reserved7() override { return 0; }
  long Reserved8() override { return 0; }
  long Reserved9() override { return 0; }
  long GetCircularSizeMB(std::uint32_t* mb) override;
  long Reserved11() override { return 0; }
  long Reserved12() override { return 0; }
  long IsCircular() override { return circular_mb.load() != 0; }
  long Reserved14() override { return 0; }
  long Reserved15() override { return 0; }
  long GetByteRate(double* rate) override;
  long GetSuggestedRate(double* rate) override;

  std::atomic<std::int64_t> written{0};
  std::atomic<std::uint32_t> circular_mb{0};
  std::atomic<double> byte_rate{750000};
  std::atomic<double> suggested{1.0};
  std::atomic<ULONG> refs{1};
};

using Bytes = std::vector<std::uint8_t>;

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
void append_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t n);
Bytes read_bytes(const std::filesystem::path& path);
void write_index(const std::filesystem::path& path, const index_format::Header& header);

// Recordings made by ffmpeg when first asked for, in a folder that lives as long as the
// test program.
struct Recordings {
  std::filesystem::path normal() const;  // MPEG-2 program stream, 720x576, GOP 12, 3 Mbit/s, mp2
  std::filesystem::path big_i() const;   // the same at -q:v 1 with noise in every other half second
  std::filesystem::path mpeg1() const;   // MPEG-1 system stream, 352x240
  std::string error;                     // set when ffmpeg is missing
};
const Recordings& recordings();

// Copies a whole recording as name, name-less-".mpg"#1.mpg, ... cut at the given sizes.
void split_recording(const std::filesystem::path& whole, const std::filesystem::path& main,
                     const std::vector<std::int64_t>& cuts);

// Reads the whole stream with ReadNext in buffers of the push pin's size.
Bytes read_all(PartFileReader& reader, int* last_result = nullptr);

// A minimal MPEG-2 pack header (14 bytes) with a 90 kHz clock.
Bytes pack_header(std::int64_t clock = 0);

}  // namespace zelfread::test
