/*
 * Scheduler calls a module may use: the current task, its run state, signal checks, and sleeping
 * through schedule or schedule_timeout, counted in ticks of HZ 100 a second, so 2 seconds is 200.
 */
#ifndef QBX_KAPI_LINUX_SCHED_H
#define QBX_KAPI_LINUX_SCHED_H

#include "types.h"
#include "wait.h"

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1

#define HZ 100
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

struct task_struct {
  volatile long state;
};

#ifdef __cplusplus
extern "C" {
#endif
struct task_struct *get_current(void);
int signal_pending(struct task_struct *p);
void schedule(void);
signed long schedule_timeout(signed long timeout);
void __set_current_state(long state);
#ifdef __cplusplus
}
#endif

#ifndef __cplusplus /* "current" would clash with C++ library names */
#define current get_current()
#define set_current_state(s) __set_current_state(s)
#endif

#endif
