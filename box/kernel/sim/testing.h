// GoogleTest helpers for module tests on the simulated box.
#pragma once

#include <gtest/gtest.h>
#include "linux/fs.h"

#include <elf.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sim.h"

namespace boxsim {

// Runs f as a task: one call into module code from the calling thread.
template <class F>
auto kcall(F f) {
  sim_enter();
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    sim_leave();
  } else {
    auto r = f();
    sim_leave();
    return r;
  }
}

// A call into module code on a thread of its own, for calls that sleep.
class Caller {
 public:
  template <class F>
  explicit Caller(F f) {
    auto task = std::make_shared<std::promise<task_struct *>>();
    auto got = task->get_future();
    result_ = std::async(std::launch::async, [f, task]() -> long {
      sim_enter();
      task->set_value(sim_task());
      long r = static_cast<long>(f());
      sim_leave();
      return r;
    });
    task_ = got.get();
  }
  ~Caller() {
    if (result_.valid() && !done(0)) release();
  }
  task_struct *task() const { return task_; }
  bool done(int ms = 0) const {
    return result_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  // The call's result; fails the test when it does not end within 10 s.
  long result() {
    if (!done(10000)) {
      ADD_FAILURE() << "call into the module did not return";
      release();
      return -9999;
    }
    return result_.get();
  }

 private:
  // Frees a stuck call (a signal, then the end of any time-out) so the test can end.
  void release() {
    sim_signal(task_);
    sim_advance_jiffies(1ul << 24);
    result_.wait();
  }

  task_struct *task_ = nullptr;
  std::future<long> result_;
};

namespace detail {
template <class Ehdr, class Shdr>
std::vector<std::string> modinfo_of(const std::string &d) {
  std::vector<std::string> out;
  Ehdr eh;
  if (d.size() < sizeof eh) return out;
  std::memcpy(&eh, d.data(), sizeof eh);
  auto section = [&](size_t i, Shdr &s) {
    size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof s > d.size()) return false;
    std::memcpy(&s, d.data() + at, sizeof s);
    return true;
  };
  Shdr names, s;
  if (!section(eh.e_shstrndx, names)) return out;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    if (!section(i, s) || names.sh_offset + s.sh_name >= d.size()) continue;
    if (std::strcmp(d.c_str() + names.sh_offset + s.sh_name, ".modinfo") != 0) continue;
    if (s.sh_offset + s.sh_size > d.size()) break;
    std::string tags = d.substr(s.sh_offset, s.sh_size);
    for (size_t at = 0; at < tags.size(); at = tags.find('\0', at) + 1) {
      if (tags[at]) out.emplace_back(tags.c_str() + at);
      if (tags.find('\0', at) == std::string::npos) break;
    }
  }
  return out;
}
}  // namespace detail

// The tags of this program's ".modinfo" section (the module linked into it).
inline std::vector<std::string> modinfo() {
  std::ifstream f("/proc/self/exe", std::ios::binary | std::ios::ate);
  std::string d(static_cast<size_t>(std::max<std::streamoff>(f.tellg(), 0)), '\0');
  f.seekg(0);
  f.read(d.data(), static_cast<std::streamsize>(d.size()));
  if (d.size() > EI_CLASS && d[EI_CLASS] == ELFCLASS32) return detail::modinfo_of<Elf32_Ehdr, Elf32_Shdr>(d);
  return detail::modinfo_of<Elf64_Ehdr, Elf64_Shdr>(d);
}

// Each test starts on a fresh box and ends with no fault recorded by it.
class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_reset(); }
  void TearDown() override {
    if (sim_loaded()) {
      ASSERT_EQ(sim_use_count(), 0) << "a test left the device open";
      EXPECT_EQ(sim_rmmod(), 0);
      EXPECT_STREQ(sim_leftovers(), "");
    }
    const char *fault = sim_failure();
    EXPECT_EQ(fault, nullptr) << fault;
  }

  static std::vector<std::string> log() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < sim_log_lines(); ++i) lines.emplace_back(sim_log_line(i));
    return lines;
  }

  static std::vector<sim_dcr_access> dcr_log() {
    std::vector<sim_dcr_access> out(sim_dcr_log(nullptr, 0));
    sim_dcr_log(out.data(), out.size());
    return out;
  }
};

}  // namespace boxsim
