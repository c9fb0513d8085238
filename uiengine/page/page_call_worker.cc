/*
 * Runs page calls one at a time on a worker thread. Start stops any earlier thread, keeps the
 * runner and starts a jthread on Run; running_ is set only after the thread exists, and Post
 * refuses calls until then. Post appends under the mutex and wakes Run, dropping the oldest call
 * once kPageCallsWaiting are queued. Stop clears running_, requests stop, joins, then empties the
 * queue.
 */
#include "uiengine/page/page_call_worker.h"

#include <system_error>

#include "uiengine/debug_line.h"

namespace qbx::uiengine {

bool PageCallWorker::Start(Runner run) {
  Stop();
  run_ = std::move(run);
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  } catch (const std::system_error& e) {
    DebugLine("PAGE CALLS: no thread (%s)", e.what());
    return false;
  }
  std::lock_guard lock(mutex_);
  running_ = true;
  return true;
}

void PageCallWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  waiting_.clear();
}

void PageCallWorker::Post(PageCall call) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  if (waiting_.size() >= kPageCallsWaiting) {
    DebugLine("PAGE CALL DROPPED %s", waiting_.front().function.c_str());
    waiting_.pop_front();
  }
  waiting_.push_back(std::move(call));
  wake_.notify_one();
}

void PageCallWorker::Run(std::stop_token stop) {
  for (;;) {
    PageCall call;
    {
      std::unique_lock lock(mutex_);
      // The stop-aware wait returns the predicate's value, so it gives false only once stop is
      // requested and nothing is waiting.
      if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
      call = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The runner is called with the lock released, so Post is never blocked by a call in flight.
    if (run_) run_(call);
  }
}

}  // namespace qbx::uiengine
