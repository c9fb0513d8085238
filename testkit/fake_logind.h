#pragma once
// A logind of the test's own: a private dbus-daemon and a connection on it that answers
// Inhibit as logind does. Each inhibitor's descriptor is a pipe whose other end the fake
// keeps, so its release shows as a hang-up there. Point DBUS_SYSTEM_BUS_ADDRESS at
// address() for the programs under test.
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/unique_fd.h"
#include "testkit/private_bus.h"

namespace qbx::testkit {

class FakeLogind {
 public:
  explicit FakeLogind(const std::filesystem::path& folder);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  bool ready() const { return ready_; }
  const std::string& address() const { return bus_daemon_.address(); }

  struct Call {
    std::string what, who, why, mode;
    sys::UniqueFd kept;  // the read end: it hangs up when every copy of the other end is gone
  };
  std::size_t calls();
  // The n-th call's texts (what, who, why, mode joined by "|").
  std::string call_text(std::size_t n);
  // Whether the n-th inhibitor was released, waiting at most within.
  bool released(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(5000));
  // Waits until at least n calls came.
  bool wait_calls(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(10000));

 private:
  static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error*);

  PrivateBus bus_daemon_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace qbx::testkit
