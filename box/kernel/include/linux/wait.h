/*
 * Wait queues: a head holds a sentinel entry of a doubly linked ring, each sleeping task links in
 * its own entry, and __wake_up wakes tasks on the queue; wait_event_interruptible sleeps until a
 * condition holds or a signal arrives.
 */
#ifndef QBX_KAPI_LINUX_WAIT_H
#define QBX_KAPI_LINUX_WAIT_H

struct task_struct;

typedef struct __wait_queue {
  struct task_struct *task;
  struct __wait_queue *next, *prev;
} wait_queue_t;

typedef struct __wait_queue_head {
  wait_queue_t head; /* sentinel of a ring of waiters */
} wait_queue_head_t;

#ifdef __cplusplus
extern "C" {
#endif
void init_waitqueue_head(wait_queue_head_t *q);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr);
#ifdef __cplusplus
}
#endif

/* An entry for task tsk with null links that add_wait_queue joins to a ring; as a local variable
   it must be removed from the queue before its scope ends. */
#define DECLARE_WAITQUEUE(name, tsk) wait_queue_t name = {(tsk), 0, 0}

/* Checks the condition after the task is queued and marked sleeping, so a wake-up between
   the check and schedule() is never lost. */
#define __wait_event_interruptible(wq, condition, ret)  \
  do {                                                  \
    DECLARE_WAITQUEUE(__wait, current);                 \
    add_wait_queue(&(wq), &__wait);                     \
    for (;;) {                                          \
      set_current_state(TASK_INTERRUPTIBLE);            \
      if (condition)                                    \
        break;                                          \
      if (!signal_pending(current)) {                   \
        schedule();                                     \
        continue;                                       \
      }                                                 \
      ret = -ERESTARTSYS;                               \
      break;                                            \
    }                                                   \
    set_current_state(TASK_RUNNING);                    \
    remove_wait_queue(&(wq), &__wait);                  \
  } while (0)

/* Yields 0 when the condition holds, tested first without queueing, or -ERESTARTSYS when a signal
   ended the wait; the condition may be evaluated several times, so it must have no side effects. */
#define wait_event_interruptible(wq, condition)              \
  ({                                                         \
    int __ret = 0;                                           \
    if (!(condition))                                        \
      __wait_event_interruptible(wq, condition, __ret);      \
    __ret;                                                   \
  })

#endif
