#include "platform/sys/named_event.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/sys/named_event_format.h"
#include "platform/sys/object_file.h"
#include "platform/sys/unique_fd.h"

// Waiters sleep on a futex in the shared block rather than on a process-shared condition
// variable: a waiter killed inside pthread_cond_wait can leave glibc's condition
// variable so that every later signal blocks for ever, while a dead futex waiter leaves
// nothing behind.

namespace qbx::sys {
namespace {

using event_file::Block;

int byte_lock(int fd, short type, long byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int r;
  do r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  return r;
}

// Held while this process opens or closes the event, so nobody sees it half-made.
class GuardLock {
 public:
  explicit GuardLock(int fd) : fd_(fd), locked_(byte_lock(fd, F_WRLCK, event_file::kGuardByte, true) == 0) {}
  ~GuardLock() {
    if (locked_) byte_lock(fd_, F_UNLCK, event_file::kGuardByte, false);
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long futex(std::uint32_t* word, int op, std::uint32_t value, const struct timespec* deadline) {
  return ::syscall(SYS_futex, word, op, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

bool consume(Block& b) {
  std::atomic_ref<std::uint32_t> signaled(b.signaled);
  if (b.manual_reset) return signaled.load(std::memory_order_acquire) != 0;
  std::uint32_t expected = 1;
  return signaled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

struct timespec deadline_after(int timeout_ms) {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += timeout_ms / 1000;
  t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

struct NamedEvent::Impl {
  std::string path;
  UniqueFd fd;
  Block* block = nullptr;
  bool existed = false;
  pid_t owner_pid = ::getpid();

  ~Impl() {
    if (!block) return;
    // A forked child must not drop the locks it shares with its parent's handle.
    if (::getpid() == owner_pid) {
      GuardLock guard(fd.get());
      if (guard.locked()) {
        byte_lock(fd.get(), F_UNLCK, event_file::kLiveByte, false);
        if (byte_lock(fd.get(), F_WRLCK, event_file::kLiveByte, false) == 0) {
          // The last handle: the name goes, as a Windows event goes with its last handle.
          struct stat fst {}, pst {};
          if (::fstat(fd.get(), &fst) == 0 && ::stat(path.c_str(), &pst) == 0 && same_file(fst, pst))
            ::unlink(path.c_str());
        }
      }
    }
    ::munmap(block, event_file::kFileSize);
  }
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

Result<NamedEvent> NamedEvent::create(const std::string& name, bool manual_reset, bool initial_state) {
  auto path = object_file_path("event", name);
  if (!path) return path.error();
  // A few rounds at most: each retry means another process removed the file between
  // our open and our guard lock.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto impl = std::make_unique<Impl>();
    impl->path = path.value();
    impl->fd.reset(::open(impl->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->fd.valid()) return errno_error("open event " + name);
    int fd = impl->fd.get();
    GuardLock guard(fd);
    if (!guard.locked()) return errno_error("lock event " + name);
    struct stat fst {}, pst {};
    if (::fstat(fd, &fst) != 0) return errno_error("stat event " + name);
    if (::stat(impl->path.c_str(), &pst) != 0 || !same_file(fst, pst)) continue;
    if (!S_ISREG(fst.st_mode)) return Error{EINVAL, "event " + name + " is not a file"};

    bool fresh = byte_lock(fd, F_WRLCK, event_file::kLiveByte, false) == 0;
    if (!fresh && errno != EAGAIN && errno != EACCES) return errno_error("lock event " + name);
    if (fresh) {
      // Nobody has it open: whatever the file holds is left from a dead process.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, event_file::kFileSize) != 0)
        return errno_error("size event " + name);
    } else if (static_cast<std::size_t>(fst.st_size) != event_file::kFileSize) {
      return Error{EINVAL, "event " + name + " is damaged"};
    }
    void* base = ::mmap(nullptr, event_file::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return errno_error("map event " + name);
    impl->block = static_cast<Block*>(base);
    Block& b = *impl->block;
    if (fresh) {
      b.version = event_file::kVersion;
      b.manual_reset = manual_reset ? 1 : 0;
      b.signaled = initial_state ? 1 : 0;
      b.wake_seq = 0;
      std::atomic_ref<std::uint32_t>(b.magic).store(event_file::kMagic, std::memory_order_release);
    } else if (std::atomic_ref<std::uint32_t>(b.magic).load(std::memory_order_acquire) != event_file::kMagic ||
               b.version != event_file::kVersion) {
      ::munmap(base, event_file::kFileSize);
      impl->block = nullptr;
      return Error{EINVAL, "event " + name + " is damaged"};
    }
    if (byte_lock(fd, F_RDLCK, event_file::kLiveByte, false) != 0) {
      Error e = errno_error("lock event " + name);
      ::munmap(base, event_file::kFileSize);
      impl->block = nullptr;
      return e;
    }
    impl->existed = !fresh;
    return NamedEvent(std::move(impl));
  }
  return Error{EAGAIN, "event " + name + " keeps vanishing"};
}

bool NamedEvent::existed() const { return impl_ && impl_->existed; }

bool NamedEvent::set() {
  if (!impl_) return false;
  Block& b = *impl_->block;
  std::atomic_ref<std::uint32_t>(b.signaled).store(1, std::memory_order_release);
  std::atomic_ref<std::uint32_t>(b.wake_seq).fetch_add(1, std::memory_order_acq_rel);
  // Every waiter wakes; with auto-reset only one of them consumes the signal.
  futex(&b.wake_seq, FUTEX_WAKE, INT_MAX, nullptr);
  return true;
}

bool NamedEvent::reset() {
  if (!impl_) return false;
  std::atomic_ref<std::uint32_t>(impl_->block->signaled).store(0, std::memory_order_release);
  return true;
}

WaitResult NamedEvent::wait(int timeout_ms) {
  if (!impl_) return WaitResult::Failed;
  Block& b = *impl_->block;
  struct timespec deadline = deadline_after(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    // Read the sequence before looking, so a set() in between makes the futex wait return.
    std::uint32_t seq = std::atomic_ref<std::uint32_t>(b.wake_seq).load(std::memory_order_acquire);
    if (consume(b)) return WaitResult::Signaled;
    if (timeout_ms == 0) return WaitResult::Timeout;
    long r = futex(&b.wake_seq, FUTEX_WAIT_BITSET, seq, timeout_ms < 0 ? nullptr : &deadline);
    if (r != 0) {
      if (errno == ETIMEDOUT) return consume(b) ? WaitResult::Signaled : WaitResult::Timeout;
      if (errno != EAGAIN && errno != EINTR) return WaitResult::Failed;
    }
  }
}

}  // namespace qbx::sys
