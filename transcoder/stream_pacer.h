#pragma once
// Keeps the decoded pictures and sound in step in media time as they reach the sample flow.
// The decode graph runs without a clock, so each stream's thread goes as fast as its decoder;
// the flow's running correction compares counts of what went out, which only means something
// while both threads stand near the same media time. Every sample the flow sees counts, the
// pictures it drops too: a stream held until the other's delivered pictures caught up would
// wait for pictures that are never sent.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qbx::transcoder {

class StreamPacer {
 public:
  using Time = std::int64_t;  // 100 ns
  enum Stream : int { kPictures = 0, kSound = 1 };
  static constexpr Time kJump = 10000000;  // a step of a stream's own time beyond 1 s
  static constexpr int kMostWaitMs = 1000;

  // A sample of `stream` starting at `start` is about to be handled; `reach` is how far it
  // lets the other stream go: a picture its start, sound its end. Waits while `start` lies
  // beyond the other's reach, at most kMostWaitMs, and less once `released` says so (a
  // stop, a seek). So a picture is handled once the sound up to its time is in, and sound
  // goes on no further than the latest picture. Where a sample stands is known before it
  // waits, so the two never wait for each other. A stream whose time jumps is not held
  // until the other moves; one the other waited for in vain is not waited for again until
  // it comes. Both streams coming on one thread never wait: that thread would wait for
  // itself.
  void arrive(Stream stream, Time start, Time reach, const std::function<bool()>& released);
  // The stream has ended: the other is no longer held for it.
  void end(Stream stream);
  // A new run: nothing seen yet.
  void reset();
  // The other stream waited for this one in vain, and it has not come since: it is quiet.
  bool quiet(Stream stream);

 private:
  static constexpr Time kNone = INT64_MIN;
  std::mutex lock_;
  std::condition_variable moved_;
  Time at_[2] = {kNone, kNone};
  Time reach_[2] = {kNone, kNone};
  bool ended_[2] = {false, false};
  bool jumped_[2] = {false, false};
  bool stalled_[2] = {false, false};
  std::thread::id thread_[2];  // where each stream came last
};

}  // namespace qbx::transcoder
