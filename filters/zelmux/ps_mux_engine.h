#pragma once
// The multiplexer's worker thread, owned by the output pin: commands 1 start, 2 idle and
// 3 stop, each answered at once; it starts the stream once enough video is queued, then
// writes one GOP per turn, and finishes what is queued when the inputs end or it stops.
#include <atomic>
#include <memory>

#include "filters/zelmux/mux_core.h"
#include "platform/dshow/dshow.h"

namespace zelmux {

class PsMuxFilter;
class PsOutputPin;

class PsMuxEngine : public CAMThread, private PackSink {
 public:
  enum Command : DWORD { kStart = 1, kIdle = 2, kStop = 3 };

  PsMuxEngine(PsMuxFilter* filter, PsOutputPin* pin);
  ~PsMuxEngine() override;

  // True once the thread has stopped (and before it ever ran).
  bool done() const { return done_; }
  // Every connected input has ended: finish now and deliver the end of stream.
  void end_of_input() { end_of_input_ = true; }
  // Called under the filter's lock while the thread does not exist.
  void reset_for_run();

  DWORD ThreadProc() override;

 private:
  enum class State { kIdle, kStarting, kRunning, kFinished, kStopping };

  bool take_command();
  bool pause(int ms);
  bool try_start(size_t min_sequence_headers, const MuxPause& wait);
  void finish();

  // PackSink: the pin's samples.
  uint8_t* acquire(size_t n) override;
  bool deliver(size_t n) override;

  PsMuxFilter* filter_;
  PsOutputPin* pin_;
  std::unique_ptr<MuxCore> core_;
  MuxSources sources_;
  IMediaSample* sample_ = nullptr;
  State state_ = State::kIdle;
  State stopped_from_ = State::kIdle;
  std::atomic<bool> done_{true};
  std::atomic<bool> end_of_input_{false};
  bool started_ = false;
  int64_t ticks_per_pack_ = 0;
};

}  // namespace zelmux
