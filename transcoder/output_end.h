#pragma once
// The end of a run's encoded output. The decode graph's end of each stream goes on to the
// encoder, which then gives out everything it holds; the end of the encoded stream says
// that every chunk has reached the client. Until then the file's end is not told: a client
// takes the position reaching the duration for the end and reads no further. An encode
// graph that reports an error (EC_ERRORABORT: the encoder could not go on) cut the output
// short: its end is never told, so that a client does not take the part it got for the whole.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

namespace qbx::transcoder {

// Output that neither ends nor moves for this long is taken as stalled (a decoder that
// gave up without an end), so that the end is told all the same.
inline constexpr std::chrono::milliseconds kOutputStall{10000};

class OutputEnd {
 public:
  using Clock = std::chrono::steady_clock;

  // The encode graph's events, whose errors this follows (null: none). Its events are this
  // object's to take.
  void watch(IMediaEventEx* events);

  // A new run (Start), or the encoder set going again: no end seen, the output just moved,
  // no error (one left from the last run is dropped).
  void reset(Clock::time_point now = Clock::now());

  // The end of a decoded stream went on to its push source.
  void note_end_sent() { end_sent_ = true; }
  bool end_sent() const { return end_sent_; }

  // Around each chunk handed to the client: a call that blocks (the client's buffer is
  // full) is output still moving.
  void chunk_begin(Clock::time_point now = Clock::now());
  void chunk_end(Clock::time_point now = Clock::now());
  // The encoded stream ended: nothing more comes this run.
  void note_encoded_end() { encoded_ended_ = true; }

  // True while the client may still get chunks of this run, and for good once the encode
  // graph reported an error. Takes the graph's events.
  bool pending(Clock::time_point now = Clock::now());
  bool failed();

 private:
  static std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
  void take_events();

  com::ComPtr<IMediaEventEx> events_;
  std::atomic<bool> failed_{false};

  std::atomic<bool> end_sent_{false};
  std::atomic<bool> encoded_ended_{false};
  std::atomic<int> calls_{0};
  std::atomic<std::int64_t> last_moved_{0};
};

}  // namespace qbx::transcoder
