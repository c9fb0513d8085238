#pragma once
// QbxStart started from a private program folder. It listens on the fixed UI port, so as
// root each broker gets a network namespace of its own; otherwise brokers of parallel
// tests take turns through a lock file, and a port already taken by someone else skips
// the test.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"

namespace qbx::startsvc::testing {

struct BrokerOptions {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool stdin_pipe = true;  // false: standard input at its end from the start
};

class Broker {
 public:
  Broker();
  ~Broker();

  // Why the test cannot run here, if it cannot.
  const std::optional<std::string>& skip_reason() const { return skip_; }
  testkit::ProgramFolder& folder() { return folder_; }
  // The namespace the broker runs in (null when it runs in ours).
  const testkit::NetNs* netns() const { return ns_.get(); }
  // Runs fn on a thread inside the broker's namespace and returns its result.
  int in_broker_netns(const std::function<int()>& fn) const;

  void start(BrokerOptions options = {});
  testkit::RunningProgram& program() { return *program_; }
  pid_t pid() const { return program_->pid(); }
  void type(const std::string& keys);
  void close_input();

  // QbxStart.log's messages as their callers wrote them, without stamps and closing CR LF.
  std::vector<std::string> log() const;
  // True once a message matching the pattern was logged (within the time-out).
  bool wait_log(const std::string& regex, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // True once at least count messages match it.
  bool wait_count(const std::string& regex, int count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  std::string debug_output() const;

 private:
  std::optional<std::string> skip_;
  int lock_fd_ = -1;
  std::unique_ptr<testkit::NetNs> ns_;
  testkit::ProgramFolder folder_;
  int input_ = -1;
  std::unique_ptr<testkit::RunningProgram> program_;
};

// Empty when the patterns match messages in this order (others may lie between);
// otherwise which pattern was not found.
std::string in_order(const std::vector<std::string>& messages, const std::vector<std::string>& patterns);
int count_matching(const std::vector<std::string>& messages, const std::string& pattern);

}  // namespace qbx::startsvc::testing
