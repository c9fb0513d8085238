/*
 * Runs jobs one at a time in submission order; a job submitted during another runs after it
 * returns.
 */
#include "outside/production/host/job_queue.h"

namespace qbx::host {

void JobQueue::Submit(std::function<void()> job) {
  jobs_.push_back(std::move(job));
  if (busy_) return;
  busy_ = true;
  while (!jobs_.empty()) {
    auto next = std::move(jobs_.front());
    jobs_.pop_front();
    next();
  }
  busy_ = false;
}

}  // namespace qbx::host
