/*
 * Helpers that run test code inside a named network namespace. enter_netns opens the namespace
 * file under /run/netns and joins it with setns for the calling thread only. NetnsLoop starts a
 * thread that enters the namespace and runs the body with the stop_ flag and a ready callback.
 * wait_started reads started_ to learn whether the body reached ready. The destructor sets stop_
 * and joins, so the body must return soon after seeing it.
 */
#include "server/net/tests/netns_thread.h"
#include "testkit/wait.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace zelsms::test {

bool enter_netns(const std::string& name) {
  int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open netns");
    return false;
  }
  int r = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (r < 0) std::perror("setns");
  return r == 0;
}

NetnsLoop::NetnsLoop(const std::string& name, Body body)
    : thread_([this, name, body = std::move(body)] {
        if (enter_netns(name)) body(stop_, [this] { started_ = 1; });
        // -1 marks a failed setns or a body that returned without calling ready, so wait_started
        // need not wait out its full time.
        if (started_ == 0) started_ = -1;
      }) {}

NetnsLoop::~NetnsLoop() {
  stop_ = true;
  // join blocks until the body sees stop_ and returns, which is why bodies must check it often.
  thread_.join();
}

bool NetnsLoop::wait_started() {
  // Waits at most five seconds; a body still not ready by then counts as not started.
  qbx::testkit::wait_until([&] { return started_ != 0; }, std::chrono::seconds(5));
  return started_ == 1;
}

}  // namespace zelsms::test
