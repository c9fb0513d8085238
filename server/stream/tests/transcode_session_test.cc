// Position and time conversions, the status table and the callback's hand-over to the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/stream/sshtp_conn.h"
#include "server/stream/transcode_session.h"

namespace zelsms {
namespace {

using namespace std::chrono_literals;

// Results listed here map to their own status, for example 0xA0140049 to 70. Others fall back to
// 50, including 1, 0x00720480 and 0x80004005.
TEST(TranscodeStatusTest, ResultsMapToBoxStatuses) {
  const struct {
    std::uint32_t hr;
    int status;
  } cases[] = {
      {0, 0},           {1, 50},           {0xA0140006, 53}, {0xA0140017, 58}, {0xA014002D, 64},
      {0xA0140045, 66}, {0xA0140049, 70},  {0xA014004C, 72}, {0xA0140054, 74}, {0xA014004A, 50},
      {0xA0140051, 50}, {0x00720480, 50},  {0x80004005, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tr_status_from_hresult(static_cast<HRESULT>(c.hr)), c.status) << std::hex << c.hr;
  }
}

TEST(TranscodePositionTest, TimesAndPositions) {
  constexpr std::int64_t kSize = 7680000;
  constexpr std::int64_t kDur = 60 * kTrTicksPerSecond;
  // The positions scale linearly with time: for 7,680,000 bytes over 60 s, 15 s gives 1,920,000. A
  // time past the end, a negative time, or a zero size or duration gives 0, not a clamped value.
  // The 2^40-byte case needs 64-bit arithmetic: a quarter of the duration gives 2^38.
  const struct {
    std::int64_t t, size, duration, pos;
  } to_pos[] = {
      {0, kSize, kDur, 0},
      {kDur / 2, kSize, kDur, kSize / 2},
      {kDur / 4, kSize, kDur, kSize / 4},
      {kDur, kSize, kDur, kSize},
      {kDur + 1, kSize, kDur, 0},  // past the end
      {100, 0, kDur, 0},           // unknown size
      {100, kSize, 0, 0},          // unknown duration
      {-5, kSize, kDur, 0},
      {kDur / 4, 1ll << 40, kDur, 1ll << 38},  // beyond 32 bits
  };
  for (const auto& c : to_pos) EXPECT_EQ(tr_time2pos(c.t, c.size, c.duration), c.pos) << c.t;
  // The inverse mapping: a position past the size, or a zero duration, gives time 0.
  const struct {
    std::int64_t p, size, duration, time;
  } to_time[] = {
      {0, kSize, kDur, 0},
      {kSize / 2, kSize, kDur, kDur / 2},
      {kSize, kSize, kDur, kDur},
      {kSize + 1, kSize, kDur, 0},
      {100, kSize, 0, 0},
      {1ll << 38, 1ll << 40, kDur, kDur / 4},
  };
  for (const auto& c : to_time) EXPECT_EQ(tr_pos2time(c.p, c.size, c.duration), c.time) << c.p;
  EXPECT_FALSE(tr_is_eof(nullptr, 0));  // unknown length never ends
}

class CallbackTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, but gtest still runs TearDown.
  void SetUp() override { ASSERT_TRUE(tr_alloc_buffers(conn_->session, 4096, 100)); }
  void TearDown() override { tr_free_buffers(conn_->session); }
  // The connection pointer is passed as the callback's byte-pointer context, which is how the
  // callback finds the session and its ring.
  void call(std::vector<std::uint8_t>& chunk) {
    tr_data_callback(chunk.data(), static_cast<std::uint32_t>(chunk.size()),
                     reinterpret_cast<std::uint8_t*>(conn_.get()));
  }
  std::unique_ptr<sshtp_conn> conn_ = std::make_unique<sshtp_conn>();
};

// A chunk larger than the ring goes in as the reader makes room, every byte in order.
TEST_F(CallbackTest, LargeChunkGoesInPieces) {
  std::vector<std::uint8_t> chunk(10000);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 13);
  std::atomic<bool> done{false};
  // The callback gets its own thread because it blocks until the reader frees room in the ring.
  std::thread cb([&] {
    call(chunk);
    done = true;
  });
  std::vector<std::uint8_t> got;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  RingBuffer* rb = conn_->session.ring;
  // The loop drains whatever the ring holds every 10 ms. The 30 s deadline stops a stuck callback
  // from hanging the test, and the final comparison then fails.
  while (got.size() < chunk.size() && std::chrono::steady_clock::now() < deadline) {
    std::uint32_t n = rb_used(rb);
    std::vector<std::uint8_t> part(n);
    rb_read(rb, part.data(), n);
    got.insert(got.end(), part.begin(), part.end());
    std::this_thread::sleep_for(10ms);
  }
  cb.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(got, chunk);
}

// The cancel flag releases a callback that waits for room, and nothing more goes in.
TEST_F(CallbackTest, CancelReleasesAWaitingCallback) {
  // The first 4000 bytes go in and the call returns; the 500 after them do not fit in the room
  // left, so the second call has to wait.
  std::vector<std::uint8_t> fill(4000), more(500);
  call(fill);
  std::atomic<bool> done{false};
  std::thread cb([&] {
    call(more);
    done = true;
  });
  // The 250 ms gives a wrongly returning call time to set done.
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(done);
  conn_->session.cancel = true;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  cb.join();
  // Nothing was read, so a count of exactly 4000 shows that cancel released the call without
  // writing any of the 500 bytes.
  EXPECT_EQ(rb_used(conn_->session.ring), 4000u);
}

}  // namespace
}  // namespace zelsms
