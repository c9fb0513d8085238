#pragma once
// An environment variable set (or removed) for the life of a test, and put back as it was
// after it: tests of one binary may run in one process, one after another.
#include <stdlib.h>

#include <optional>
#include <string>

namespace qbx::testkit {

class ScopedEnv {
 public:
  // std::nullopt removes the variable.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qbx::testkit
