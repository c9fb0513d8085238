#pragma once
// Shared fixture of the platform/sys tests: each test gets its own folder, atom table,
// runtime folder and root, so no test sees another's objects.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/process.h"

namespace qbx::sys::testing {

class SysTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct RunResult {
  int exit_code = -1;  // -1: did not end in time
  std::string out;
};

// Runs a program with its standard output captured; bounded to a few seconds.
RunResult run(const std::string& program, const std::vector<std::string>& args);
// As above with more options; standard output and error are set here.
RunResult run(SpawnOptions options);
RunResult qbxatom(const std::vector<std::string>& args);

// Reads until end of file or the time-out; bounded.
std::string read_all(int fd, int timeout_ms);

// Reads one byte within the time-out.
bool read_byte(int fd, int timeout_ms);

// Forks a child that runs body and then ends with _exit(0), or _exit(1) if body returns false.
pid_t fork_child(bool (*body)(void*), void* arg);
// Waits at most timeout_ms for a child from fork_child; its exit status or -1.
int wait_child(pid_t pid, int timeout_ms);

}  // namespace qbx::sys::testing
