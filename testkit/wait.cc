/*
 * Polls done with a pause that doubles from 1 ms up to 50 ms.
 */
#include "testkit/wait.h"

#include <algorithm>
#include <thread>

namespace qbx::testkit {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  // A last check after the deadline, so even a zero limit calls done once.
  return done();
}

}  // namespace qbx::testkit
