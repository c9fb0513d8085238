// The ring between the transcoder's callback and the connection thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "server/stream/ring_buffer.h"

namespace zelsms {
namespace {

using namespace std::chrono_literals;

// Lets a Ring hand its buffer back through rb_destroy when it goes out of scope.
struct RingDeleter {
  void operator()(RingBuffer* rb) const { rb_destroy(rb); }
};
using Ring = std::unique_ptr<RingBuffer, RingDeleter>;

// rb_create gives null for sizes 0 and 1 (see CreateRefusesWhatCannotHoldAByte); the EXPECT marks
// that as a failure, but the null Ring is still returned.
Ring make(std::uint32_t size) {
  Ring r(rb_create(size));
  EXPECT_NE(r, nullptr);
  return r;
}

// Byte i is seed + 7·i mod 256. Because 7 is odd, the pattern repeats only every 256 bytes, so a
// byte copied to the wrong place within that span shows as a mismatch.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// A ring of size N holds at most N - 1 bytes, so free is always size - 1 - used. For example, in
// "half read" 1000 bytes are written and 400 read, giving used 600 and free kRingSize - 601.
TEST(RingBufferTest, Counts) {
  struct Case {
    const char* what;
    std::uint32_t size;
    std::uint32_t write;  // bytes written
    std::uint32_t read;   // then read
    bool reset;
    std::uint32_t used, free;
  };
  const Case cases[] = {
      {"new", kRingSize, 0, 0, false, 0, kRingSize - 1},
      {"full", kRingSize, kRingSize - 1, 0, false, kRingSize - 1, 0},
      {"half read", kRingSize, 1000, 400, false, 600, kRingSize - 601},
      {"reset of a full ring", kRingSize, kRingSize - 1, 0, true, 0, kRingSize - 1},
      {"reset after wrap", 100, 90, 80, true, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ring rb = make(c.size);
    auto in = pattern(c.write, 1);
    rb_write(rb.get(), in.data(), c.write);
    std::vector<std::uint8_t> out(c.read);
    rb_read(rb.get(), out.data(), c.read);
    if (c.reset) rb_reset(rb.get());
    EXPECT_EQ(rb_used(rb.get()), c.used);
    EXPECT_EQ(rb_free(rb.get()), c.free);
    // The spare slot keeps the write index one step short of the read index, so a full ring never
    // has equal indices, which would mean empty.
    if (c.used == c.size - 1) {
      EXPECT_NE(rb->read, rb->write);  // full never looks empty
    }
  }
}

// In a ring of size 1000, writing and then reading 960 bytes leaves both indices at 960, with 40
// bytes before the end.
TEST(RingBufferTest, WriteAcrossTheEndComesBackInOrder) {
  Ring rb = make(1000);
  // Move both indices to 40 bytes before the end.
  std::vector<std::uint8_t> skip(960);
  rb_write(rb.get(), skip.data(), 960);
  rb_read(rb.get(), skip.data(), 960);
  // A reserve hands out only the run up to the end.
  std::uint8_t* p = nullptr;
  std::uint32_t len = 100;
  rb_reserve_write(rb.get(), &p, &len);
  EXPECT_EQ(len, 40u);
  EXPECT_EQ(p, rb->data + 960);
  rb_commit_write(rb.get());
  // Resetting and skipping 960 bytes again puts both indices back at 960. The next 100-byte write
  // then splits into 40 bytes at the end and 60 bytes at the start.
  rb_reset(rb.get());
  rb_write(rb.get(), skip.data(), 960);
  rb_read(rb.get(), skip.data(), 960);

  auto in = pattern(100, 3);
  rb_write(rb.get(), in.data(), 100);
  EXPECT_EQ(std::memcmp(rb->data + 960, in.data(), 40), 0);
  EXPECT_EQ(std::memcmp(rb->data, in.data() + 40, 60), 0);
  std::vector<std::uint8_t> out(100);
  rb_read(rb.get(), out.data(), 100);
  EXPECT_EQ(out, in);
  EXPECT_EQ(rb_used(rb.get()), 0u);
}

// Asking for more data or room than the ring can ever hold must end false at the timeout instead
// of hanging. A condition that already holds returns true even with a zero timeout.
TEST(RingBufferTest, WaitsEndAtTheirTimeOut) {
  Ring rb = make(kRingSize);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rb_wait_data(rb.get(), kRingSize + 1, 200));
  EXPECT_FALSE(rb_wait_room(rb.get(), kRingSize, 200));  // never more than size - 1 free
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(rb_wait_room(rb.get(), kRingSize - 1, 0));
  EXPECT_TRUE(rb_wait_data(rb.get(), 0, 0));
}

TEST(RingBufferTest, CreateRefusesWhatCannotHoldAByte) {
  EXPECT_EQ(rb_create(0), nullptr);
  EXPECT_EQ(rb_create(1), nullptr);
  rb_destroy(nullptr);
}

// One writer and one reader as the callback and the connection use it: every byte
// arrives, in order, whatever the sizes.
TEST(RingBufferTest, TwoThreadsMoveEveryByteInOrder) {
  // 64 MiB move in random chunk sizes from fixed seeds. Each byte depends on its absolute index,
  // so a dropped, doubled or reordered byte is counted as bad.
  Ring rb = make(kRingSize);
  constexpr std::size_t kTotal = 64u << 20;
  auto byte_at = [](std::size_t i) { return static_cast<std::uint8_t>((i * 131) ^ (i >> 13)); };
  std::thread writer([&] {
    std::mt19937 rng(1);
    std::vector<std::uint8_t> chunk;
    std::size_t done = 0;
    while (done < kTotal) {
      std::size_t n = std::min<std::size_t>(kTotal - done, 1 + rng() % 300000);
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = byte_at(done + i);
      rb_write(rb.get(), chunk.data(), static_cast<std::uint32_t>(n));
      done += n;
    }
  });
  std::mt19937 rng(2);
  std::vector<std::uint8_t> chunk;
  std::size_t done = 0;
  std::size_t bad = 0;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  // The 120 s deadline turns a stall into a short count caught by EXPECT_EQ(done, kTotal), rather
  // than a hang.
  while (done < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::uint32_t avail = rb_used(rb.get());
    std::uint32_t n = std::min<std::uint32_t>(avail, 1 + rng() % 200000);
    // Nothing is readable yet, so the reader yields and polls rb_used again.
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    chunk.resize(n);
    rb_read(rb.get(), chunk.data(), n);
    for (std::uint32_t i = 0; i < n; ++i) bad += chunk[i] != byte_at(done + i);
    done += n;
  }
  writer.join();
  EXPECT_EQ(done, kTotal);
  EXPECT_EQ(bad, 0u);
}

// A reset (the reader's, at a seek) while the writer waits for room lets the writer go on.
TEST(RingBufferTest, ResetReleasesAWaitingWriter) {
  // 4095 bytes fill a 4096 ring, so the 1000-byte write below has to wait for room.
  Ring rb = make(4096);
  auto first = pattern(4095, 1);
  rb_write(rb.get(), first.data(), 4095);
  std::atomic<bool> done{false};
  auto more = pattern(1000, 9);
  std::thread writer([&] {
    rb_write(rb.get(), more.data(), 1000);
    done = true;
  });
  // The pause gives the writer time to block before the reset.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  rb_reset(rb.get());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  writer.join();
  // Exactly 1000 bytes are used and they equal `more`, so none of the 4095 earlier bytes survived
  // the reset.
  ASSERT_EQ(rb_used(rb.get()), 1000u);
  std::vector<std::uint8_t> out(1000);
  rb_read(rb.get(), out.data(), 1000);
  EXPECT_EQ(out, more);
}

}  // namespace
}  // namespace zelsms
