// Following a recording that the writer is still writing: waits, wake-ups, the writer
// stopping, the follow state and circular files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/reader_properties.h"
#include "filters/zelfread/tests/reader_test_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace zelfread::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qbx::testkit::TempDir;

class LiveReadTest : public ::testing::Test {
 protected:
  // Writes the first kStart bytes and an index with counter 1, so Open follows the recording
  // through the index. The writer is attached before reading is enabled, and its written count
  // starts equal to the file.
  void SetUp() override {
    ASSERT_TRUE(recordings().error.empty()) << recordings().error;
    whole_ = read_bytes(recordings().normal());
    main_ = dir_.path() / "live.mpg";
    index_ = dir_.path() / "live.img";
    write_bytes(main_, Bytes(whole_.begin(), whole_.begin() + kStart));
    header_.bytes_written = kStart;
    header_.byte_rate = 750000;
    header_.write_counter = 1;
    write_index(index_, header_);
    writer_.written = kStart;
    ASSERT_EQ(reader_.Open(main_.string()), 0u);
    ASSERT_TRUE(reader_.index_in_use());
    ASSERT_EQ(reader_.DetectKind(), kKindMpeg2Program);
    reader_.SetWriter(&writer_);
    reader_.EnableReading();
  }

  // The writer puts n more bytes of the recording in the file.
  void grow(std::size_t n) {
    const auto at = static_cast<std::size_t>(writer_.written.load());
    n = std::min(n, whole_.size() - at);
    // The file grows first, then the index, then the writer's count, so neither announces bytes
    // the file does not yet hold.
    append_bytes(main_, whole_.data() + at, n);
    header_.bytes_written = static_cast<std::int64_t>(at + n);
    // A rising counter shows a live writer; one that stands still for long enough is taken as a
    // stopped writer.
    ++header_.write_counter;
    write_index(index_, header_);
    writer_.written = static_cast<std::int64_t>(at + n);
  }

  static constexpr std::size_t kStart = 500000;
  Bytes whole_;
  TempDir dir_;
  fs::path main_, index_;
  index_format::Header header_;
  FakeWriter writer_;
  EventLog events_;
  FakeClock clock_;
  // Declared after events_ and clock_, which it points at, so it is built after them and destroyed
  // before them.
  PartFileReader reader_{"C:\\zelQuib.mpg", &events_, 1, clock_};
};

TEST_F(LiveReadTest, ReadsFollowTheWriterUntilItStops) {
  std::thread writer([this] {
    while (static_cast<std::size_t>(writer_.written.load()) < whole_.size()) {
      grow(150000);
      std::this_thread::sleep_for(15ms);
    }
    // Only after the last bytes does the writer set the stopped flag, which should end the reader
    // with 0.
    header_.flags = index_format::kWriterStopped;
    write_index(index_, header_);
  });
  Bytes got;
  Bytes buffer(65536);
  int result = 1;
  while (result == 1 && got.size() < whole_.size()) {
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    result = reader_.ReadNext(buffer.data(), length);
    if (result == 1) got.insert(got.end(), buffer.begin(), buffer.begin() + length);
  }
  writer.join();
  EXPECT_EQ(result, 0);
  // The loop may stop with less than one buffer of the tail unread, but every byte got must match
  // the recording's start.
  EXPECT_GT(got.size(), whole_.size() - buffer.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole_.begin()));
  EXPECT_TRUE(events_.has(kEvLiveWaiting));
  EXPECT_EQ(events_.codes().back(), kEvWriterStopped);
}

TEST_F(LiveReadTest, AWaitEndsByTheWriterStoppingOrItsCounterStanding) {
  for (const bool by_flag : {true, false}) {
    events_.clear();
    // 1000 bytes before the written end, so the 4096-byte read runs past it and has to wait.
    reader_.SeekTo(kStart - 1000);
    std::thread stopper([&] {
      ASSERT_TRUE(qbx::testkit::wait_until([&] { return events_.has(kEvLiveWaiting); }, 10s));
      if (by_flag) {
        header_.flags = index_format::kWriterStopped;
        write_index(index_, header_);
      } else {
        clock_.now += 11000;  // the counter stands still for 11 s
      }
    });
    Bytes buffer(4096);
    std::uint32_t length = 4096;
    EXPECT_EQ(reader_.ReadNext(buffer.data(), length), 0);
    stopper.join();
    EXPECT_EQ(events_.codes().back(), kEvWriterStopped) << by_flag;
    // Clears the flag and moves the counter so the next round starts from a live writer.
    header_.flags = 0;
    grow(10);
  }
}

TEST_F(LiveReadTest, SignalEndsEachWaitAtOnce) {
  reader_.SeekTo(kStart - 1000);
  Bytes buffer(4096);
  std::uint32_t length = 4096;
  int result = -1;
  std::thread reader([&] { result = reader_.ReadNext(buffer.data(), length); });
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return events_.has(kEvLiveSlow); }, 10s));
  // Woken every 10 ms, no wait runs out.
  const int slow = events_.count(kEvLiveSlow);
  const auto until = std::chrono::steady_clock::now() + 600ms;
  while (std::chrono::steady_clock::now() < until) {
    reader_.SignalWakeUp();
    std::this_thread::sleep_for(10ms);
  }
  // One more slow event may already be on its way; more than that would mean waits ran out despite
  // the wake-ups.
  EXPECT_LE(events_.count(kEvLiveSlow), slow + 1);
  EXPECT_EQ(reader_.follow_state(), kFollowTooClose);
  // Disabling reading ends the blocked read, which returns 0 and logs giving up as its last event.
  reader_.DisableReading();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(events_.codes().back(), kEvLiveGaveUp);
}

TEST_F(LiveReadTest, FollowStateByDistanceToTheWriter) {
  const struct {
    std::int64_t seek;
    std::uint32_t length;
    int state;
  } cases[] = {
      {480000, 14000, kFollowTooClose},  // ends within 1/100 s of the written end
      {0, 1000, kFollowTooFar},          // more than 1/4 s behind where the lag started
      {300000, 1000, kFollowInStep},
  };
  Bytes buffer(15000);
  for (const auto& c : cases) {
    reader_.SeekTo(c.seek);
    std::uint32_t length = 1;  // takes the lag after the seek
    ASSERT_EQ(reader_.ReadNext(buffer.data(), length), 1);
    // The second read comes 1001 ms later, so its distance is judged against the lag the first
    // read took.
    clock_.now += 1001;
    length = c.length;
    ASSERT_EQ(reader_.ReadNext(buffer.data(), length), 1) << c.seek;
    EXPECT_EQ(reader_.follow_state(), c.state) << c.seek;
    double rate = 0;
    ASSERT_EQ(get_reader_property(reader_, kPropPlayRate, &rate, 8, nullptr, 0, nullptr), S_OK);
    // Too close slows play to 0.99, too far speeds it to 1.01, and in step keeps 1.0.
    EXPECT_DOUBLE_EQ(rate, 1.0 + (c.state == kFollowTooClose ? -0.01 : c.state == kFollowTooFar ? 0.01 : 0)) << c.seek;
  }
}

// The byte at logical position p mixes p with p >> 11, so bytes one wrap apart differ: position
// 2048 gives 2048 * 31 + 1 = 63489, low byte 1.
std::uint8_t logical(std::int64_t p) { return static_cast<std::uint8_t>(p * 31 + (p >> 11)); }

TEST(LiveCircularRead, PositionsPastTheFileWrapAround) {
  TempDir dir;
  constexpr std::int64_t kWritten = 3000000;
  constexpr std::int64_t kW = kMiB - 1;
  Bytes file(kMiB, 0);
  // Only the last kW positions before kWritten are present, each at p modulo kMiB - 1.
  for (std::int64_t p = kWritten - kW; p < kWritten; ++p) file[static_cast<std::size_t>(p % kW)] = logical(p);
  const Bytes pack = pack_header();
  std::copy(pack.begin(), pack.end(), file.begin());  // positions 2,097,150 on are not read
  write_bytes(dir.path() / "circ.mpg", file);
  index_format::Header h;
  // 0x11 in the low flag byte marks the recording circular, as the IsCircular check in the
  // index-header test shows.
  h.flags = 0x11;
  h.bytes_written = kWritten;
  h.circular_mb = 1;
  h.write_counter = 1;
  write_index(dir.path() / "circ.img", h);

  EventLog events;
  FakeClock clock;
  PartFileReader reader("C:\\zelQuib.mpg", &events, 1, clock);
  ASSERT_EQ(reader.Open((dir.path() / "circ.mpg").string()), 0u);
  // Reading starts 4096 bytes into the last MiB: 3000000 - 1048576 + 4096 = 1955520.
  EXPECT_EQ(reader.position(), kWritten - kMiB + 4096);
  ASSERT_EQ(reader.DetectKind(), kKindMpeg2Program);
  FakeWriter writer;
  writer.written = kWritten;
  writer.circular_mb = 1;
  reader.SetWriter(&writer);
  reader.EnableReading();
  for (const std::int64_t at : {std::int64_t{2000000}, std::int64_t{2900000}}) {
    // Both seeks lie past the file's size, so they are found modulo kW: 2000000 sits at file
    // offset 951425.
    reader.SeekTo(at);
    Bytes buffer(50000);
    std::uint32_t length = 50000;
    ASSERT_EQ(reader.ReadNext(buffer.data(), length), 1) << at;
    EXPECT_EQ(length, 50000u);
    bool same = true;
    for (std::uint32_t i = 0; i < length; ++i) same = same && buffer[i] == logical(at + i);
    EXPECT_TRUE(same) << at;
    EXPECT_EQ(reader.read_end(), at + 50000);
  }
}

}  // namespace
}  // namespace zelfread::test
