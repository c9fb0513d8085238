// The uniprocessor: tasks, sleeping and waking, virtual jiffies, the interrupt flag and
// interrupt delivery.
#include "linux/errno.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "linux/wait.h"
#include "asm/system.h"
#include "asm/time.h"
#include "os/os-interrupt.h"

#include <algorithm>
#include <chrono>

#include "box.h"

namespace boxsim {

namespace {
constexpr int kStormRuns = 1000;  // deliveries of one line in a row that count as a storm
constexpr unsigned long kFlagEE = 0x8000;  // MSR[EE]
// Lines are scanned in this order, so the lowest asserted line is delivered first.
const unsigned kLines[] = {0, 8, 16};

// One simulated CPU: only the thread that set cpu_busy runs module code, and others wait on cpu_cv
// with mu released.
void acquire_cpu(Box &b, std::unique_lock<std::mutex> &lock) {
  b.cpu_cv.wait(lock, [&] { return !b.cpu_busy; });
  b.cpu_busy = true;
}

void release_cpu(Box &b) {
  b.cpu_busy = false;
  b.cpu_cv.notify_all();
}

// Setting the state to running satisfies the wake-up predicate in schedule_timeout.
void wake_task(Task *t) {
  t->ts.state = TASK_RUNNING;
  t->cv.notify_all();
}

}  // namespace

Box &box() {
  static Box b;
  return b;
}

// Each thread gets its own Task, and its ts is what get_current and sim_task hand out.
Task &self() {
  thread_local Task t;
  return t;
}

// Only the first failure is kept, so sim_failure reports the earliest one.
void fail(Box &b, const std::string &what) {
  if (b.failure.empty()) b.failure = what;
}

// Module services called while no thread holds the CPU, that is, outside sim_enter/sim_leave or
// device_event, are recorded.
void check_cpu(Box &b, const char *call) {
  if (!b.cpu_busy) fail(b, std::string(call) + " called outside module code");
}

// The caller holds lock. Run counters reset on each call, so a storm means more than 1000
// deliveries of one line within a single call. A line with no handler or in a storm is disabled so
// the loop can end. The handler runs unlocked with in_irq set and interrupts off. The interrupted
// code's barrier state is saved and restored, so handler accesses are not counted against it.
void deliver(std::unique_lock<std::mutex> &lock) {
  Box &b = box();
  if (b.in_irq || !b.irq_on) return;
  for (auto &[irq, line] : b.irqs) line.run = 0;
  for (;;) {
    if (b.in_irq || !b.irq_on) return;
    IrqLine *due = nullptr;
    unsigned due_irq = 0;
    for (unsigned irq : kLines) {
      auto it = b.irqs.find(irq);
      if (it == b.irqs.end() || !it->second.enabled || !irq_asserted(b, irq)) continue;
      due = &it->second;
      due_irq = irq;
      break;
    }
    if (!due) return;
    if (!due->linux_handler && !due->os_handler) {
      fail(b, "unhandled interrupt " + std::to_string(due_irq) + irq_describe(b, due_irq));
      due->enabled = false;
      continue;
    }
    if (++due->run > kStormRuns) {
      fail(b, "interrupt storm on " + std::to_string(due_irq) + irq_describe(b, due_irq));
      due->enabled = false;
      continue;
    }
    // Copied before unlocking because the handler may call free_irq, which erases the map entry
    // due points into.
    IrqLine line = *due;
    bool barrier_due = b.barrier_due;
    b.barrier_due = false;
    b.in_irq = true;
    b.irq_on = false;
    lock.unlock();
    if (line.linux_handler)
      line.linux_handler(static_cast<int>(due_irq), line.data, nullptr);
    else
      line.os_handler(due_irq, line.data);
    lock.lock();
    if (b.barrier_due) fail(b, "handler left a register access without a barrier");
    b.in_irq = false;
    b.irq_on = true;
    b.barrier_due = barrier_due;
  }
}

// Entry for test-side events: if a task holds the CPU this returns; otherwise it borrows the CPU
// and opens interrupts just long enough to deliver.
void device_event(std::unique_lock<std::mutex> &lock) {
  Box &b = box();
  if (b.cpu_busy) return;  // the running task meets it at its next register access
  acquire_cpu(b, lock);
  bool was = b.irq_on;
  b.irq_on = true;
  deliver(lock);
  b.irq_on = was;
  release_cpu(b);
}

}  // namespace boxsim

using namespace boxsim;

extern "C" {

// Starts a call from user space: interrupts on and pending interrupts delivered before module code
// runs.
void sim_enter(void) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  acquire_cpu(b, lock);
  b.irq_on = true;
  self().ts.state = TASK_RUNNING;
  deliver(lock);
}

// Both conditions are checked, then forced back so the final delivery runs before the CPU is
// released.
void sim_leave(void) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  if (!b.irq_on) fail(b, "returned to user space with interrupts off");
  if (b.barrier_due) fail(b, "register access without a barrier after it");
  b.barrier_due = false;
  b.irq_on = true;
  deliver(lock);
  self().signal = false;  // delivered on the way out
  release_cpu(b);
}

struct task_struct *sim_task(void) { return &self().ts; }

// Only flags the signal and wakes the task's condition variable; an interruptible sleeper then
// finds it in its predicate.
void sim_signal(struct task_struct *task) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  Task *t = reinterpret_cast<Task *>(task);
  t->signal = true;
  t->cv.notify_all();
}

// Nonzero once at least n tasks sleep in schedule_timeout, 0 on timeout.
int sim_wait_sleepers(int n, int timeout_ms) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  return b.sleepers_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return static_cast<int>(b.tasks.size()) >= n; });
}

void sim_before_sleep(void (*hook)(void *), void *arg) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.before_sleep = hook;
  b.before_sleep_arg = arg;
}

// Every sleeper is woken to recheck; one with deadline 5 at jiffies 0 wakes after advancing by 5.
void sim_advance_jiffies(unsigned long ticks) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.jiffies += ticks;
  for (Task *t : b.tasks) t->cv.notify_all();
}

unsigned long sim_jiffies(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.jiffies;
}

uint32_t sim_tb(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.tb;
}

struct task_struct *get_current(void) { return &self().ts; }

int signal_pending(struct task_struct *p) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return reinterpret_cast<Task *>(p)->signal ? 1 : 0;
}

// If the state is already running again, for example after a wake between setting the state and
// this call, it returns without sleeping. A sleeper releases the CPU, and on waking retakes it and
// restores its own interrupt flag. It returns the jiffies left: timeout 10 at jiffies 3, woken at
// 7, gives 6; 0 when expired.
signed long schedule_timeout(signed long timeout) {
  Box &b = box();
  Task &me = self();
  std::unique_lock lock(b.mu);
  check_cpu(b, "schedule");
  if (!b.irq_on) fail(b, "sleeping with interrupts off");
  if (b.in_irq) fail(b, "sleeping in an interrupt handler");
  deliver(lock);
  auto awake = [&] {
    return me.ts.state == TASK_RUNNING || (me.ts.state == TASK_INTERRUPTIBLE && me.signal) ||
           (me.timed && b.jiffies >= me.deadline);
  };
  me.timed = timeout != MAX_SCHEDULE_TIMEOUT;
  // A negative timeout counts as 0, so the deadline equals jiffies and the task does not sleep.
  me.deadline = b.jiffies + static_cast<unsigned long>(std::max(timeout, 0L));
  if (!awake()) {
    me.sleeping = true;
    me.irq_on = b.irq_on;
    b.tasks.push_back(&me);
    b.sleepers_cv.notify_all();
    release_cpu(b);
    me.cv.wait(lock, awake);
    b.tasks.erase(std::find(b.tasks.begin(), b.tasks.end(), &me));
    me.sleeping = false;
    acquire_cpu(b, lock);
    b.irq_on = me.irq_on;
  }
  me.ts.state = TASK_RUNNING;
  signed long left = 0;
  if (!me.timed)
    left = MAX_SCHEDULE_TIMEOUT;
  else if (me.deadline > b.jiffies)
    left = static_cast<signed long>(me.deadline - b.jiffies);
  me.timed = false;
  deliver(lock);
  return left;
}

void schedule(void) { schedule_timeout(MAX_SCHEDULE_TIMEOUT); }

void __set_current_state(long state) {
  Box &b = box();
  Task &me = self();
  std::unique_lock lock(b.mu);
  // The hook's interrupt lands where a check-then-sleep would lose its wake-up.
  if (state != TASK_RUNNING && b.before_sleep && b.cpu_busy && b.irq_on && !b.in_irq) {
    auto hook = b.before_sleep;
    void *arg = b.before_sleep_arg;
    b.before_sleep = nullptr;
    lock.unlock();
    hook(arg);
    lock.lock();
    deliver(lock);
  }
  me.ts.state = state;
}

// An empty queue's head points to itself; a queue whose next is still null is treated as
// uninitialised.
void init_waitqueue_head(wait_queue_head_t *q) { q->head.next = q->head.prev = &q->head; q->head.task = nullptr; }

// Appends at the tail and counts the waiter, so an unremoved entry shows up in leftovers.
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  if (!q->head.next) fail(b, "wait queue used before init_waitqueue_head");
  wait->next = &q->head;
  wait->prev = q->head.prev;
  q->head.prev->next = wait;
  q->head.prev = wait;
  ++b.waiters;
}

void remove_wait_queue(wait_queue_head_t *, wait_queue_t *wait) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  wait->prev->next = wait->next;
  wait->next->prev = wait->prev;
  wait->next = wait->prev = nullptr;
  --b.waiters;
}

// Wakes only tasks whose state shares a bit with mode; running ones are skipped. An uninitialised
// queue is ignored.
void __wake_up(wait_queue_head_t *q, unsigned int mode, int) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "__wake_up");
  if (!q->head.next) return;
  // Every waiter here is non-exclusive, so all of them wake.
  for (wait_queue_t *w = q->head.next; w != &q->head; w = w->next)
    if (w->task && (w->task->state & static_cast<long>(mode)))
      wake_task(reinterpret_cast<Task *>(w->task));
}

unsigned long __save_flags(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "save_flags");
  // Only the EE bit is reported.
  return b.irq_on ? kFlagEE : 0;
}

void __cli(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "cli");
  b.irq_on = false;
}

// Ignored inside a handler; turning interrupts back on delivers pending ones at once.
void __restore_flags(unsigned long flags) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "restore_flags");
  if (b.in_irq) return;  // the handler's flag is the handler's
  b.irq_on = (flags & kFlagEE) != 0;
  deliver(lock);
}

// Nested pairs restore the outer state because each saves the flag before clearing it.
unsigned long os_enter_critical_section(void) {
  unsigned long flags = __save_flags();
  __cli();
  return flags;
}

void os_leave_critical_section(unsigned long flags) { __restore_flags(flags); }

// Each read advances the time base by SIM_TB_STEP, so polling loops also move the units' timed
// delays forward.
unsigned long get_tbl(void) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  b.tb += SIM_TB_STEP;
  unsigned long tb = b.tb;
  deliver(lock);
  return tb;
}

// Either kind of handler already on the line refuses; enabling it delivers at once if the source
// is already asserted.
int request_irq(unsigned int irq, void (*handler)(int, void *, struct pt_regs *), unsigned long,
                const char *, void *dev_id) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "request_irq");
  if (injected(b, SIM_FAULT_REQUEST_IRQ, irq)) return -EBUSY;
  IrqLine &line = b.irqs[irq];
  if (line.linux_handler || line.os_handler) return -EBUSY;
  line.linux_handler = handler;
  line.data = dev_id;
  line.enabled = true;
  deliver(lock);
  return 0;
}

void free_irq(unsigned int irq, void *) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "free_irq");
  auto it = b.irqs.find(irq);
  // The source check comes first, so it is recorded even when the line turns out to be free.
  if (irq_source_enabled(b, irq)) fail(b, "handler of " + std::to_string(irq) + " freed while its source is on");
  if (it == b.irqs.end() || !it->second.linux_handler) {
    fail(b, "free_irq of a free line");
    return;
  }
  b.irqs.erase(it);
}

int os_install_irq(unsigned int irq, unsigned int, os_irq_handler handler, void *data) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "os_install_irq");
  if (injected(b, SIM_FAULT_OS_INSTALL_IRQ, irq)) return -1;
  IrqLine &line = b.irqs[irq];
  if (line.linux_handler || line.os_handler) return -1;
  line.os_handler = handler;
  line.data = data;
  line.enabled = true;
  deliver(lock);
  return 0;
}

int os_uninstall_irq(unsigned int irq) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "os_uninstall_irq");
  auto it = b.irqs.find(irq);
  // Returns -1 unless the line has an OS handler.
  if (it == b.irqs.end() || !it->second.os_handler) return -1;
  if (it->second.enabled && irq_source_enabled(b, irq))
    fail(b, "handler of " + std::to_string(irq) + " uninstalled while the line and its source are on");
  // The line stays as it was: a source left enabled now goes unhandled.
  it->second.os_handler = nullptr;
  it->second.data = nullptr;
  // A disabled line loses its entry; an enabled one stays.
  if (!it->second.enabled) b.irqs.erase(it);
  return 0;
}

int os_disable_irq(unsigned int irq) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "os_disable_irq");
  auto it = b.irqs.find(irq);
  if (it == b.irqs.end()) return -1;
  it->second.enabled = false;
  // The handler stays; the entry is erased only when no handler remains.
  if (!it->second.os_handler && !it->second.linux_handler) b.irqs.erase(it);
  return 0;
}

}  // extern "C"
