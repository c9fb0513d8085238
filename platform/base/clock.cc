/*
 * Reads the monotonic clock in whole milliseconds and keeps the low 32 bits, so the count wraps
 * about every 49.7 days.
 */
#include "platform/base/clock.h"

#include <time.h>

namespace qbx::base {

std::uint32_t tick_count() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace qbx::base
