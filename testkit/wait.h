#pragma once
// Waiting in tests for something to happen, never for a fixed moment.
#include <chrono>
#include <functional>

namespace qbx::testkit {

// Asks done until it answers true or the limit has passed: at once, then after pauses that
// grow to 50 ms. Its last answer. The limit only bounds a fault: make it generous.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace qbx::testkit
