#include "transcoder/stream_pacer.h"

#include <chrono>

namespace qbx::transcoder {
namespace {

// a - b > by, for any two times a file may give.
bool ahead_by(StreamPacer::Time a, StreamPacer::Time b, StreamPacer::Time by) {
  StreamPacer::Time d = 0;
  if (__builtin_sub_overflow(a, b, &d)) return a > b;
  return d > by;
}

}  // namespace

void StreamPacer::reset() {
  std::lock_guard lock(lock_);
  for (int i = 0; i < 2; ++i) {
    at_[i] = reach_[i] = kNone;
    thread_[i] = {};
    ended_[i] = jumped_[i] = stalled_[i] = false;
  }
  moved_.notify_all();
}

bool StreamPacer::quiet(Stream stream) {
  std::lock_guard lock(lock_);
  return stalled_[stream];
}

void StreamPacer::end(Stream stream) {
  std::lock_guard lock(lock_);
  ended_[stream] = true;
  moved_.notify_all();
}

void StreamPacer::arrive(Stream stream, Time start, Time reach, const std::function<bool()>& released) {
  const int me = stream, other = 1 - stream;
  std::unique_lock lock(lock_);
  if (at_[me] != kNone && (ahead_by(start, at_[me], kJump) || ahead_by(at_[me], start, kJump))) jumped_[me] = true;
  at_[me] = start;
  reach_[me] = reach;
  thread_[me] = std::this_thread::get_id();
  jumped_[other] = false;
  stalled_[me] = false;
  ended_[me] = false;
  moved_.notify_all();
  if (jumped_[me] || stalled_[other] || ended_[other] || thread_[other] == thread_[me]) return;
  // Before the other's first sample this one waits too: both begin together.
  auto within = [&] { return ended_[other] || (reach_[other] != kNone && start <= reach_[other]); };
  // Slices, so that a stop or a seek is seen soon without being told.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMostWaitMs);
  while (!within()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      stalled_[other] = true;
      return;
    }
    lock.unlock();
    const bool go = released();
    lock.lock();
    if (go) return;
    moved_.wait_for(lock, kSlice, within);
  }
}

}  // namespace qbx::transcoder
