#pragma once
// Work that reaches the host's user-interface thread from its event loop (posted
// events, copy-data calls from other threads, the pages' export calls) takes turns:
// while one job runs, including while it waits for a page's answer in a nested loop,
// later jobs wait in order.
#include <deque>
#include <functional>

namespace qbx::host {

class JobQueue {
 public:
  // Runs the job now when no job runs, else after the ones before it.
  void Submit(std::function<void()> job);
  bool busy() const { return busy_; }

 private:
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
};

}  // namespace qbx::host
