#pragma once
// Code of a test run inside a network namespace: a thread enters the namespace
// (setns affects only the calling thread) and everything it opens belongs there.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

namespace zelsms::test {

// Moves the calling thread into the namespace made by "ip netns add"; false on failure.
bool enter_netns(const std::string& name);

// Runs f on a thread inside the namespace and returns its result.
template <class F>
auto in_netns(const std::string& name, F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    std::thread t([&] {
      if (enter_netns(name)) f();
    });
    t.join();
  } else {
    R result{};
    std::thread t([&] {
      if (enter_netns(name)) result = f();
    });
    t.join();
    return result;
  }
}

// A loop run inside a namespace until the object is destroyed. body calls ready() once
// its sockets are open, and must look at the stop flag at least every 100 ms.
class NetnsLoop {
 public:
  using Body = std::function<void(const std::atomic<bool>& stop, const std::function<void()>& ready)>;
  NetnsLoop(const std::string& name, Body body);
  ~NetnsLoop();
  NetnsLoop(const NetnsLoop&) = delete;
  NetnsLoop& operator=(const NetnsLoop&) = delete;
  // True once body has called ready(); false when it could not get that far.
  bool wait_started();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> started_{0};  // 1 ready, -1 failed
  std::thread thread_;
};

}  // namespace zelsms::test
