// The loader and the plain kernel services: character devices, the use count, the kernel
// log, user copies and injected failures.
#define __NO_VERSION__ /* the simulator is no module */
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "asm/uaccess.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "box.h"

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

namespace boxsim {

// Each armed fault is consumed by the first call it matches: an argument of ULONG_MAX matches any
// call, otherwise only that exact argument, e.g. arming 254 makes only the next call with 254
// fail.
bool injected(Box &b, sim_fault fault, unsigned long arg) {
  auto it = b.faults.find(fault);
  if (it == b.faults.end() || (it->second != ULONG_MAX && it->second != arg)) return false;
  b.faults.erase(it);
  return true;
}

namespace {

// What a module may not leave behind when it is not loaded.
std::string leftovers(Box &b) {
  // Entries are separated by "; "; an empty result means nothing was left registered.
  std::string out;
  for (auto &[irq, line] : b.irqs)
    if (line.linux_handler || line.os_handler) out += "handler " + std::to_string(irq) + "; ";
  if (!b.mappings.empty()) out += "mapping; ";
  for (auto &[major, fops] : b.chrdevs) out += "device " + std::to_string(major) + "; ";
  if (b.waiters) out += "waiter; ";
  if (!b.tasks.empty()) out += "sleeper; ";
  return out;
}

// Finds the registered user buffer holding p and how many bytes from p it still holds.
size_t user_room(Box &b, const void *p) {
  // For a buffer of 16 bytes at start and p at start+10 the result is 6; a pointer outside every
  // registered buffer gives 0, so copies through it move nothing.
  auto *c = static_cast<const unsigned char *>(p);
  for (auto &[start, n] : b.user)
    if (c >= start && c < start + n) return static_cast<size_t>(start + n - c);
  return 0;
}

}  // namespace
}  // namespace boxsim

using namespace boxsim;

extern "C" {

// Restores the whole box under the lock, including freeing every mapped window, clearing the
// register file and resetting both card units.
void sim_reset(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.irqs.clear();
  b.before_sleep = nullptr;
  b.jiffies = 0;
  b.tb = 0;
  b.barrier_due = false;
  b.irq_on = true;
  b.failure.clear();
  b.loaded = false;
  b.use_count = 0;
  b.chrdevs.clear();
  b.faults.clear();
  b.leftovers.clear();
  b.log.clear();
  b.log_partial.clear();
  b.user.clear();
  b.waiters = 0;
  mem_reset(b);
  dcr_reset(b);
  sci_reset(b);
}

const char *sim_failure(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.failure.empty() ? nullptr : b.failure.c_str();
}

// The lock is dropped around init_module because module code calls back into functions that take
// b.mu; sim_enter and sim_leave give the module the CPU for the call.
int sim_insmod(void) {
  Box &b = box();
  {
    std::lock_guard lock(b.mu);
    if (b.loaded) return -17;  // EEXIST
  }
  sim_enter();
  int r = init_module();
  sim_leave();
  std::lock_guard lock(b.mu);
  b.loaded = r == 0;
  // After a failed init the leftovers list what init_module registered and did not undo, plus a
  // nonzero use count.
  b.leftovers = b.loaded ? std::string() : leftovers(b);
  if (!b.loaded && b.use_count) b.leftovers += "use count; ";
  return r;
}

// A positive use count refuses removal and keeps the module loaded; after cleanup_module anything
// still registered is listed as leftovers.
int sim_rmmod(void) {
  Box &b = box();
  {
    std::lock_guard lock(b.mu);
    if (!b.loaded) return -2;  // ENOENT
    if (b.use_count > 0) return -EBUSY;
  }
  sim_enter();
  cleanup_module();
  sim_leave();
  std::lock_guard lock(b.mu);
  b.loaded = false;
  b.leftovers = leftovers(b);
  return 0;
}

int sim_loaded(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.loaded;
}

int sim_use_count(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.use_count;
}

const char *sim_leftovers(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  // The pointer refers to the box's own string and stays valid only until leftovers is next
  // assigned or reset.
  return b.leftovers.c_str();
}

void sim_inject(enum sim_fault fault, unsigned long arg) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  // Arming the same fault again replaces the earlier argument.
  b.faults[fault] = arg;
}

struct file_operations *sim_chrdev(unsigned int major) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  auto it = b.chrdevs.find(major);
  return it == b.chrdevs.end() ? nullptr : it->second;
}

size_t sim_log_lines(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.log.size();
}

const char *sim_log_line(size_t i) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return i < b.log.size() ? b.log[i].c_str() : nullptr;
}

void sim_user_buffer(const void *p, size_t n) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.user.emplace_back(static_cast<const unsigned char *>(p), n);
}

void __mod_use_count(int delta) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "MOD_USE_COUNT");
  b.use_count += delta;
  // A negative count is recorded as a failure but kept, so later calls see it.
  if (b.use_count < 0) fail(b, "module use count below 0");
}

int register_chrdev(unsigned int major, const char *, struct file_operations *fops) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "register_chrdev");
  // The injected fault is checked before the duplicate check, so it is consumed even when the
  // major is already taken.
  if (injected(b, SIM_FAULT_REGISTER_CHRDEV, major)) return -EBUSY;
  if (b.chrdevs.count(major)) return -EBUSY;
  b.chrdevs[major] = fops;
  return 0;
}

int unregister_chrdev(unsigned int major, const char *) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "unregister_chrdev");
  if (!b.chrdevs.erase(major)) return -EINVAL;
  return 0;
}

// Output is buffered until a newline; e.g. printk("a") then printk("b\nc") adds the line "ab" and
// keeps "c" pending, and pending text is not counted by sim_log_lines. Text past 1023 characters
// is cut, while the return value still gives the full formatted length.
int printk(const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.log_partial += text;
  size_t nl;
  while ((nl = b.log_partial.find('\n')) != std::string::npos) {
    b.log.push_back(b.log_partial.substr(0, nl));
    b.log_partial.erase(0, nl + 1);
  }
  return n;
}

// Returns the number of bytes not copied: n = 20 with 6 bytes of room copies 6 and returns 14.
unsigned long copy_to_user(void *to, const void *from, unsigned long n) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "copy_to_user");
  size_t k = std::min<size_t>(n, user_room(b, to));
  if (k) std::memcpy(to, from, k);
  return n - k;
}

// Source bytes must lie in a registered buffer; the uncopied tail of the destination is
// zero-filled.
unsigned long copy_from_user(void *to, const void *from, unsigned long n) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "copy_from_user");
  size_t k = std::min<size_t>(n, user_room(b, from));
  if (k) std::memcpy(to, from, k);
  std::memset(static_cast<unsigned char *>(to) + k, 0, n - k);  // as the kernel does
  return n - k;
}

}  // extern "C"
