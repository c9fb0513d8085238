#ifndef QBX_BOX_SIM_H
#define QBX_BOX_SIM_H

/* A user-space stand-in for the box: a uniprocessor, non-preemptive kernel that runs one
   task in module code at a time, the chip's registers and DCRs, and the loader. Tests
   drive it through this interface; the modules see only the kernel headers. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;
struct file_operations;

/* ---- The box -------------------------------------------------------------------- */

/* A fresh box: no device, handler, mapping, waiter, log or failure. */
void sim_reset(void);
/* The first fault the box saw (unhandled interrupt, storm, barrier left out, ...), or NULL. */
const char *sim_failure(void);

/* ---- Loader ----------------------------------------------------------------------- */

/* Runs init_module as a task; a failed start must leave nothing behind. */
int sim_insmod(void);
/* -EBUSY while the use count is above 0, else runs cleanup_module; afterwards no handler,
   mapping, device or waiter may remain. */
int sim_rmmod(void);
int sim_loaded(void);
int sim_use_count(void);
/* Leftovers of the last start or cleanup, "" when none. */
const char *sim_leftovers(void);

enum sim_fault {
  SIM_FAULT_REGISTER_CHRDEV,
  SIM_FAULT_REQUEST_IRQ,
  SIM_FAULT_OS_INSTALL_IRQ, /* arg: the irq number */
  SIM_FAULT_IOREMAP,        /* arg: the physical address */
};
void sim_inject(enum sim_fault fault, unsigned long arg);

/* The operations registered for a major, or NULL. */
struct file_operations *sim_chrdev(unsigned int major);

/* ---- Tasks ------------------------------------------------------------------------ */

/* Brackets a call into module code from the calling thread, which becomes a task. */
void sim_enter(void);
void sim_leave(void);
struct task_struct *sim_task(void);
void sim_signal(struct task_struct *task);
/* Waits (in real time, bounded) until n tasks sleep; 1 when they do. */
int sim_wait_sleepers(int n, int timeout_ms);
/* Called once, with interrupts on, just before the next task marks itself sleeping (its
   interrupt is taken there too), which is where a check-then-sleep loses a wake-up. */
void sim_before_sleep(void (*hook)(void *), void *arg);

/* Virtual jiffies (HZ 100): nothing moves them but this. */
void sim_advance_jiffies(unsigned long ticks);
unsigned long sim_jiffies(void);

/* The time base moves by this much with every read. */
#define SIM_TB_STEP 16u
uint32_t sim_tb(void);

/* ---- Kernel log ------------------------------------------------------------------- */

size_t sim_log_lines(void);
const char *sim_log_line(size_t i);

/* ---- User memory: copies succeed only inside registered buffers ------------------ */

void sim_user_buffer(const void *p, size_t n);

/* ---- DCRs ------------------------------------------------------------------------- */

uint32_t sim_dcr(unsigned int dcrn);
void sim_dcr_set(unsigned int dcrn, uint32_t v);
struct sim_dcr_access {
  char op; /* 'r' or 'w' */
  unsigned int dcrn;
  uint32_t value;
};
size_t sim_dcr_log(struct sim_dcr_access *out, size_t max);
void sim_dcr_log_clear(void);

/* ---- Clock (IRQ 0) ---------------------------------------------------------------- */

/* A tick sets DCR 0x312 to time and raises 0x311 bit 0x10000000 when 0x310 enables it. */
void sim_rtc_tick(uint32_t time);
/* Raises 0x311 bit 0x20000000 when 0x310 enables it. */
void sim_rtc_alarm(void);

/* ---- XRAM ------------------------------------------------------------------------- */

#define SIM_XRAM_PHYS 0xA0FFF000ul
#define SIM_XRAM_SIZE 0x1000ul
/* The window's bytes while it is mapped, else NULL. */
unsigned char *sim_xram(void);

/* ---- Smart-card interface units (IRQ 8 and 16) ------------------------------------
   What the chip leaves open, fixed here:
   - each FIFO holds 32 bytes; a card sends into the receive FIFO as it empties, and the
     transmit FIFO goes to the card at once unless the line is held;
   - SCSTAT: 0x80 clock divider busy, 0x7C the receive FIFO's byte count (bits 2-6,
     at most 31 shown), 0x02 the detect line, 0x01 transmit FIFO half full (16 or more);
   - SCINT01 0x0080 (receive threshold: 16 bytes with SCBMR 0x08, else 1) and 0x0040
     (transmit FIFO below half) follow the FIFOs; every other bit is latched and cleared
     by writing 1;
   - 0x0004 is raised by the first byte after a reset, 0x0008 once SCTXLEN bytes went out,
     0x0100 by an insertion or a removal;
   - a unit interrupts while SCINT01 & SCINTEN01; DCR 0x40 shows the unit's bit while it
     does, and writing the bit cleared only clears it once the unit is quiet. */

#define SIM_SCI_UNITS 2
#define SIM_NEVER 0xFFFFFFFFu

enum sim_sci_bit {
  SIM_SCCTL3_RESET,  /* SCCTL3 0x80: cold reset by the chip */
  SIM_SCCTL3_DEACT,  /* SCCTL3 0x40: deactivation by the chip */
  SIM_SCCTL0_WARM,   /* SCCTL0 0x80: warm reset */
  SIM_SCSTAT_BUSY,   /* SCSTAT 0x80: after each SCCLK_CNT0 write */
};
/* Time-base ticks until the chip clears the bit (SIM_NEVER: stuck). Default 64. */
void sim_sci_delay(int unit, enum sim_sci_bit bit, uint32_t ticks);

void sim_sci_insert(int unit);
void sim_sci_remove(int unit);
/* Bytes the card sends once the next reset ends (answer to reset) or, after that, once the
   next transmission ends; end raises SCINT01 0x4000 after the last byte. */
void sim_sci_answer(int unit, const unsigned char *bytes, size_t n, int end);
/* Bytes the card sends now (the rest of an answer). */
void sim_sci_send(int unit, const unsigned char *bytes, size_t n, int end);
/* Holds the transmit FIFO's bytes (1) or lets them go to the card (0). */
void sim_sci_hold(int unit, int hold);
/* Latches SCINT01 bits (error bits on demand; not the FIFO thresholds 0x00C0). */
void sim_sci_raise(int unit, uint16_t bits);
/* Bytes the card received. */
size_t sim_sci_received(int unit, unsigned char *out, size_t max);
/* Register value as the module last left it (offsets as in the window). */
uint32_t sim_sci_reg(int unit, unsigned int offset);
struct sim_sci_access {
  char op; /* 'r', 'w' */
  int unit;
  unsigned int offset;
  uint32_t value;
  uint32_t tb; /* the time base at the access */
};
size_t sim_sci_log(struct sim_sci_access *out, size_t max);
void sim_sci_log_clear(void);

#ifdef __cplusplus
}
#endif

#endif
