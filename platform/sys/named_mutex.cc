#include "platform/sys/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/sys/object_file.h"
#include "platform/sys/unique_fd.h"

namespace qbx::sys {
namespace {

constexpr int kPollMs = 10;  // longest pause between two tries of a timed lock

// Ownership is per thread and per name across the whole process, as on Windows: a
// second handle of the same name in the owning thread takes it again at once.
struct Ownership {
  std::mutex m;
  std::thread::id owner;
  unsigned count = 0;
  UniqueFd fd;  // the open file description holding the flock
};

std::shared_ptr<Ownership> ownership_of(const std::string& path) {
  static std::mutex table_mutex;
  // Never shrinks: a lock must outlive the handles it was taken through.
  static auto* table = new std::unordered_map<std::string, std::shared_ptr<Ownership>>();
  std::lock_guard<std::mutex> guard(table_mutex);
  auto& entry = (*table)[path];
  if (!entry) entry = std::make_shared<Ownership>();
  return entry;
}

}  // namespace

struct NamedMutex::Impl {
  std::string path;
  std::shared_ptr<Ownership> own;
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;
NamedMutex::~NamedMutex() = default;

Result<NamedMutex> NamedMutex::open(const std::string& name) {
  auto path = object_file_path("mutex", name);
  if (!path) return path.error();
  // Make the file now, so that a bad folder shows here rather than at the first lock.
  UniqueFd fd(::open(path.value().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno_error("open mutex " + name);
  auto impl = std::make_unique<Impl>();
  impl->path = path.value();
  impl->own = ownership_of(impl->path);
  return NamedMutex(std::move(impl));
}

WaitResult NamedMutex::lock(int timeout_ms) {
  if (!impl_) return WaitResult::Failed;
  Ownership& own = *impl_->own;
  auto me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(own.m);
    if (own.count > 0 && own.owner == me) {
      ++own.count;
      return WaitResult::Signaled;
    }
  }
  // Each try has its own open file description, so the flock of another thread of this
  // process keeps us out just as another process's would. The file is never removed:
  // a waiter could otherwise hold a lock on a name nobody else can reach.
  UniqueFd fd(::open(impl_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return WaitResult::Failed;
  if (timeout_ms < 0) {
    int r;
    do r = ::flock(fd.get(), LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) return WaitResult::Failed;
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) return WaitResult::Failed;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return WaitResult::Timeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left.count(), kPollMs)));
    }
  }
  // A holder that died lost its flock with its descriptors: Windows' "abandoned", taken
  // as acquired.
  std::lock_guard<std::mutex> guard(own.m);
  own.owner = me;
  own.count = 1;
  own.fd = std::move(fd);
  return WaitResult::Signaled;
}

bool NamedMutex::unlock() {
  if (!impl_) return false;
  Ownership& own = *impl_->own;
  std::lock_guard<std::mutex> guard(own.m);
  if (own.count == 0 || own.owner != std::this_thread::get_id()) return false;
  if (--own.count == 0) {
    ::flock(own.fd.get(), LOCK_UN);
    own.fd.reset();
    own.owner = std::thread::id();
  }
  return true;
}

}  // namespace qbx::sys
