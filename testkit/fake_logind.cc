/*
 * Runs a private bus with a connection that owns the logind name and answers Inhibit, keeping the
 * read end of a pipe for each call so a test can see when an inhibitor is dropped. The constructor
 * sets up the bus step by step and starts the processing thread only after every step succeeds;
 * that thread's handler appends to calls_ under mutex_, which the queries read.
 */
#include "testkit/fake_logind.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "testkit/wait.h"

namespace qbx::testkit {

using namespace std::chrono_literals;

FakeLogind::FakeLogind(const std::filesystem::path& folder) : bus_daemon_(folder) {
  // Any failed step returns with ready_ false and no thread started.
  if (!bus_daemon_.ready() || sd_bus_new(&bus_) < 0) return;
  sd_bus_set_address(bus_, address().c_str());
  sd_bus_set_bus_client(bus_, 1);
  if (sd_bus_start(bus_) < 0) return;
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                               this) < 0)
    return;
  if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
  ready_ = true;
  loop_ = std::thread([this] {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      // Waits at most 50000 µs, so stop_ is seen within about 50 ms.
      sd_bus_wait(bus_, 50000);
    }
  });
}

FakeLogind::~FakeLogind() {
  stop_ = true;
  // The thread still uses bus_, so it is joined before the connection goes.
  if (loop_.joinable()) loop_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
}

int FakeLogind::inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeLogind*>(userdata);
  const char *what, *who, *why, *mode;
  if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -errno;
  sys::UniqueFd write_end(pipe_fds[1]);
  {
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back({what, who, why, mode, sys::UniqueFd(pipe_fds[0])});
  }
  // write_end closes on return; the kept read end then hangs up once the receiver's copy is closed
  // too.
  return sd_bus_reply_method_return(m, "h", write_end.get());
}

std::size_t FakeLogind::calls() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

std::string FakeLogind::call_text(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (n >= calls_.size()) return {};
  const Call& c = calls_[n];
  return c.what + "|" + c.who + "|" + c.why + "|" + c.mode;
}

bool FakeLogind::released(std::size_t n, std::chrono::milliseconds within) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (n >= calls_.size()) return false;
    fd = calls_[n].kept.get();
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1 && (p.revents & POLLHUP);
}

bool FakeLogind::wait_calls(std::size_t n, std::chrono::milliseconds within) {
  return wait_until([&] { return calls() >= n; }, within);
}

}  // namespace qbx::testkit
