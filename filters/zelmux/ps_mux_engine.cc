#include "filters/zelmux/ps_mux_engine.h"

#include "filters/zelmux/mux_filter.h"
#include "filters/zelmux/output_pin.h"

namespace zelmux {

namespace {

constexpr int kIdlePauseMs = 250;
constexpr int kStartRetryMs = 250;
constexpr int kCyclePauseMs = 100;
constexpr int kBufferTries = 250, kBufferPauseMs = 20;
constexpr size_t kStartSequenceHeaders = 3;

}  // namespace

PsMuxEngine::PsMuxEngine(PsMuxFilter* filter, PsOutputPin* pin) : filter_(filter), pin_(pin) {}

PsMuxEngine::~PsMuxEngine() {
  if (sample_) sample_->Release();
}

void PsMuxEngine::reset_for_run() {
  end_of_input_ = false;
  state_ = State::kIdle;
  // Taken now: Stop holds the filter's lock while it waits for this thread, so the thread
  // never takes it. The connections stay as they are until the stop.
  sources_ = filter_->sources();
}

// Takes a pending command and answers it at once.
bool PsMuxEngine::take_command() {
  DWORD command = 0;
  if (!CheckRequest(&command)) return false;
  Reply(S_OK);
  switch (command) {
    case kStart:
      if (state_ == State::kIdle) state_ = State::kStarting;
      break;
    case kIdle:
      if (state_ == State::kStarting || state_ == State::kRunning) state_ = State::kIdle;
      break;
    case kStop:
      if (state_ != State::kStopping) stopped_from_ = state_;
      state_ = State::kStopping;
      break;
    default:
      break;
  }
  return true;
}

// Waits up to ms for a command; false when one came that ends the current work.
bool PsMuxEngine::pause(int ms) {
  const State before = state_;
  auto* event = static_cast<qbx::sys::Event*>(GetRequestHandle());
  if (event->Wait(ms)) take_command();
  return state_ == before;
}

bool PsMuxEngine::try_start(size_t min_sequence_headers, const MuxPause& wait) {
  core_ = std::make_unique<MuxCore>(static_cast<PackSink&>(*this), filter_->packet_size(), PsMuxFilter::kPtsOffset);
  core_->set_ticks_per_pack(ticks_per_pack_);
  if (!sources_.video) return false;
  if (!core_->start(sources_, wait, min_sequence_headers)) return false;
  IMemAllocator* allocator = pin_->allocator();
  if (!allocator || FAILED(allocator->Commit())) return false;
  started_ = true;
  return true;
}

void PsMuxEngine::finish() {
  if (!started_ || !core_) return;
  core_->finish();
  ticks_per_pack_ = core_->writer().ticks_per_pack();
  started_ = false;
}

DWORD PsMuxEngine::ThreadProc() {
  state_ = State::kIdle;
  started_ = false;
  const MuxPause waiting = [this](int ms) { return pause(ms); };
  const MuxPause no_wait = [](int) { return false; };
  for (;;) {
    take_command();
    switch (state_) {
      case State::kIdle:
      case State::kFinished:
        pause(kIdlePauseMs);
        break;
      case State::kStarting: {
        const bool last = end_of_input_;
        if (try_start(last ? 1 : kStartSequenceHeaders, waiting)) {
          state_ = State::kRunning;
          if (!end_of_input_) pause(kCyclePauseMs);
        } else if (last) {
          // The inputs ended without enough video to start: nothing to write.
          pin_->DeliverEndOfStream();
          state_ = State::kFinished;
          done_ = true;
        } else if (state_ == State::kStarting) {
          done_ = false;
          pause(kStartRetryMs);
        }
        break;
      }
      case State::kRunning: {
        if (end_of_input_) {
          finish();
          pin_->DeliverEndOfStream();
          state_ = State::kFinished;
          done_ = true;
          break;
        }
        const CycleResult r = core_->cycle([this](int ms) { return pause(ms); });
        if (r == CycleResult::kRefused) {
          // Downstream takes no more packs: nothing more can be written.
          started_ = false;
          state_ = State::kFinished;
          done_ = true;
        } else if (state_ == State::kRunning) {
          pause(kCyclePauseMs);
        }
        break;
      }
      case State::kStopping:
        // Stopped before enough video came for a start: what the inputs took is written
        // all the same, with whatever video there is.
        if (!started_ && stopped_from_ != State::kFinished) try_start(1, no_wait);
        finish();
        done_ = true;
        return 0;
    }
  }
}

uint8_t* PsMuxEngine::acquire(size_t n) {
  for (int tries = 0; tries < kBufferTries; ++tries) {
    IMediaSample* sample = nullptr;
    if (SUCCEEDED(pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) && sample) {
      BYTE* p = nullptr;
      if (sample->GetSize() >= static_cast<LONG>(n) && SUCCEEDED(sample->GetPointer(&p)) && p) {
        sample_ = sample;
        return p;
      }
      sample->Release();
    }
    // At the stop the allocator is going away: no waiting for it.
    if (state_ == State::kStopping || !pause(kBufferPauseMs)) return nullptr;
  }
  return nullptr;
}

bool PsMuxEngine::deliver(size_t n) {
  if (!sample_) return false;
  sample_->SetActualDataLength(static_cast<LONG>(n));
  const HRESULT hr = pin_->Deliver(sample_);
  sample_->Release();
  sample_ = nullptr;
  return SUCCEEDED(hr);
}

}  // namespace zelmux
