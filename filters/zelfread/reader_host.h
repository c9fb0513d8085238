#pragma once
// What the reader engine needs of its surroundings: the owning filter (events to the
// graph, its state) and the clock (a fake one in tests).
#include <cstdint>

namespace zelfread {

class ReaderOwner {
 public:
  // IMediaEventSink::Notify(code, 0, 0) of the graph, when the filter is in one.
  virtual void post_reader_event(long code) = 0;
  // The filter is paused or running.
  virtual bool reader_active() = 0;

 protected:
  ~ReaderOwner() = default;
};

class ReaderClock {
 public:
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;

 protected:
  ~ReaderClock() = default;
};

ReaderClock& system_reader_clock();

// Event codes the reads post.
enum ReaderEvent : long {
  kEvWriterStopped = 1,
  kEvStreamStart = 257,
  kEvStreamEnd = 258,
  kEvCircularOldest = 259,
  kEvLiveWaiting = 260,
  kEvLiveSlow = 546,
  kEvLiveGaveUp = 579,
  kEvCircularReadFailed = 583,
  kEvWrapReadFailed = 584,
  kEvWrapReadShort = 585,
  kEvLivePartReadFailed = 592,
  kEvLiveNextOpenFailed = 593,
  kEvLiveNextReadFailed = 594,
  kEvReadFailed = 595,
  kEvNextPartClosed = 596,
  kEvLastPartShort = 597,
  kEvNextPartReadFailed = 598,
  kEvNextPartShort = 599,
};

}  // namespace zelfread
