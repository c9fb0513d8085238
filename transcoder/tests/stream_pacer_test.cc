// The pacer between the decoded streams, with real threads.
#include "transcoder/stream_pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qbx::transcoder {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr StreamPacer::Time kSecond = 10000000;

auto never = [] { return false; };

// A picture waits for the sound up to its time, and goes the moment the sound gets there.
TEST(StreamPacer, APictureWaitsForTheSoundUpToItsTime) {
  StreamPacer p;
  p.arrive(StreamPacer::kSound, 0, kSecond / 10, never);
  std::atomic<bool> done{false};
  auto picture = std::async(std::launch::async, [&] {
    p.arrive(StreamPacer::kPictures, kSecond / 2, kSecond / 2, never);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done);
  // Sound from 0.1 s to 0.6 s: up to the picture's time, and no further than it.
  p.arrive(StreamPacer::kSound, kSecond / 10, kSecond * 6 / 10, never);
  EXPECT_EQ(picture.wait_for(500ms), std::future_status::ready);
}

// Each case: what happens to the sound while a picture ahead of it waits.
TEST(StreamPacer, AWaitEndsByItsBoundAStopAnEndOrAJump) {
  enum How { kBound, kReleased, kEnded, kJumped };
  for (How how : {kBound, kReleased, kEnded, kJumped}) {
    SCOPED_TRACE(int(how));
    StreamPacer p;
    std::atomic<bool> stop{false};
    p.arrive(StreamPacer::kSound, 0, kSecond / 10, never);
    p.arrive(StreamPacer::kPictures, 0, 0, never);
    const auto started = Clock::now();
    auto picture = std::async(std::launch::async, [&] {
      if (how == kJumped) {
        // Ten seconds on at once (a seek): not held until the sound moves.
        p.arrive(StreamPacer::kPictures, 10 * kSecond, 10 * kSecond, never);
        return;
      }
      p.arrive(StreamPacer::kPictures, kSecond, kSecond, [&] { return stop.load(); });
    });
    std::this_thread::sleep_for(100ms);
    if (how == kReleased) stop = true;
    if (how == kEnded) p.end(StreamPacer::kSound);
    ASSERT_EQ(picture.wait_for(3s), std::future_status::ready);
    const auto waited = Clock::now() - started;
    if (how == kBound) {
      EXPECT_GE(waited, std::chrono::milliseconds(StreamPacer::kMostWaitMs - 50));
      // Waited for in vain: the next picture goes at once.
      const auto again = Clock::now();
      p.arrive(StreamPacer::kPictures, 2 * kSecond, 2 * kSecond, never);
      EXPECT_LT(Clock::now() - again, 200ms);
    } else {
      EXPECT_LT(waited, 600ms);
    }
  }
}

// Two first samples never wait for each other, whichever comes first.
TEST(StreamPacer, StreamsStartingApartDoNotHoldEachOther) {
  StreamPacer p;
  auto sound = std::async(std::launch::async, [&] { p.arrive(StreamPacer::kSound, 5 * kSecond, 5 * kSecond + 1, never); });
  std::this_thread::sleep_for(50ms);
  const auto started = Clock::now();
  p.arrive(StreamPacer::kPictures, 0, 0, never);
  EXPECT_LT(Clock::now() - started, 200ms);
  // The sound, 5 s on, waits for the pictures to come that far.
  EXPECT_EQ(sound.wait_for(100ms), std::future_status::timeout);
  p.arrive(StreamPacer::kPictures, 5 * kSecond, 5 * kSecond, never);
  EXPECT_EQ(sound.wait_for(500ms), std::future_status::ready);
}

}  // namespace
}  // namespace qbx::transcoder
