#pragma once
// The page-script calls that a box's acknowledges ask for (status pop-ups, the resume
// question, play notices), run in order on one thread of their own: each waits for the
// host's thread, which the I/O thread must not do. A few calls wait; past that the
// oldest goes, as the newest pop-up is the one worth showing.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "uiengine/limits.h"

namespace qbx::uiengine {

struct PageCall {
  std::string function, argument1, argument2, argument3;
};

class PageCallWorker {
 public:
  using Runner = std::function<void(const PageCall&)>;

  PageCallWorker() = default;
  ~PageCallWorker() { Stop(); }
  PageCallWorker(const PageCallWorker&) = delete;
  PageCallWorker& operator=(const PageCallWorker&) = delete;

  // False when no thread could be started.
  bool Start(Runner run);
  // Drops what waits; the call in flight must end by itself (the engine's release ends
  // every wait for the host).
  void Stop();
  // Queues the call; nothing is run while stopped.
  void Post(PageCall call);

 private:
  void Run(std::stop_token stop);

  Runner run_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<PageCall> waiting_;
  bool running_ = false;
  std::jthread thread_;
};

}  // namespace qbx::uiengine
