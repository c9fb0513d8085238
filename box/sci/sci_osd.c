/* The units' life, transfers and interrupts. */
#define __NO_VERSION__
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/string.h>
#include <asm/io.h>
#include <os/os-interrupt.h>

#include "sci_prv.h"

/* Priority passed to os_install_irq for both units. */
#define SCI_IRQ_PRIORITY 5

/* One control block per unit, indexed like the minor. The interrupt handler receives that index as
   its data pointer. */
struct sci_cb sci_cb[SCI_UNITS];
struct sci_drv_modes sci_drv_modes;
int sci_started;

/* The three tables share the unit index: register window, interrupt number and UIC status bit. */
static const unsigned long sci_phys[SCI_UNITS] = {0x40020000ul, 0x40070000ul};
static const unsigned int sci_irq[SCI_UNITS] = {8, 16};
static const unsigned int sci_uic_bit[SCI_UNITS] = {0x00800000, 0x00008000};

static void sci_osd_irq_handler(unsigned int irq, void *data);

/* Defaults for every reset. All of them pass sci_osi_check_para, and CWT is 20160 under EMV2000
   and 8203 otherwise. At 4,500,000 Hz the divider becomes 7 (see sci_osi_set_para). */
static void sci_reset_para(struct sci_cb *cb, struct sci_parameters *p)
{
  *p = (struct sci_parameters){0};
  p->T = 0;
  p->f = 4500000;
  p->ETU = 372;
  p->WWT = 9600;
  p->CWT = cb->emv2000 ? 20160 : 8203;
  p->BWT = 15371;
  p->EGT = 0;
  p->clock_stop = 0;
  p->check = 1;
  p->P = 5;
  p->I = 50;
  p->class_ = 1;
}

/* Ends a sleeping read or write with an error. */
static void sci_wake_error(struct sci_cb *cb)
{
  /* error is set before the wake-up, so the woken task's done check sees it. The wake-up only
     happens when a task is waiting. */
  cb->error = 1;
  if (cb->waiting)
    __wake_up(&cb->wq, TASK_INTERRUPTIBLE, 1);
}

static void sci_start_rx(struct sci_cb *cb)
{
  cb->state = SCI_STATE_RX;
  cb->rd = cb->wr = 0;
  /* Replaces the whole enable mask with SCI_INTEN_RX. */
  sci_atom_out16(cb->scinten01, SCI_INTEN_RX);
}

/* Sleeps until done(cb) holds, a signal arrives or the time runs out. The task is queued
   and marked sleeping before the check, so a wake-up between check and sleep is kept. */
static int sci_osd_wait(struct sci_cb *cb, int (*done)(struct sci_cb *))
{
  DECLARE_WAITQUEUE(wait, current);
  /* One budget covers the whole call: schedule_timeout returns the jiffies left, so spurious
     wake-ups do not extend the total. */
  signed long left = SCI_WAIT_JIFFIES;
  int rc = 0;

  add_wait_queue(&cb->wq, &wait);
  for (;;) {
    set_current_state(TASK_INTERRUPTIBLE);
    if (done(cb))
      break;
    if (signal_pending(current)) {
      rc = -EINTR;
      break;
    }
    /* The timeout is checked last, so a condition met in the final slice still counts as success. */
    if (left <= 0) {
      rc = SCI_ERROR_TIMEOUT;
      break;
    }
    left = schedule_timeout(left);
  }
  set_current_state(TASK_RUNNING);
  remove_wait_queue(&cb->wq, &wait);
  return rc;
}

static int sci_read_done(struct sci_cb *cb)
{
  unsigned int buffered = cb->wr - cb->rd;

  if (cb->error)
    return 1;
  /* In read-any mode, one buffered byte is enough. Otherwise awaited must reach 0; it is negative
     when more than count bytes were already buffered, which also counts as done. */
  return cb->read_any ? buffered > 0 : cb->awaited <= 0;
}

static int sci_write_done(struct sci_cb *cb)
{
  /* Done when the end handler set tx_done, an error was flagged, or the state left TX through
     deactivation or card detect. */
  return cb->tx_done || cb->error || cb->state != SCI_STATE_TX;
}

/* Each field is zeroed once undone, so this can run twice or on a half-started unit. */
static void sci_undo_unit(struct sci_cb *cb)
{
  if (cb->irq) {
    os_disable_irq(cb->irq);
    os_uninstall_irq(cb->irq);
    cb->irq = 0;
  }
  if (cb->base) {
    iounmap(cb->base);
    cb->base = 0;
  }
}

int sci_osd_init(unsigned int detect_p, unsigned int vcc_p)
{
  unsigned int unit;

  /* Polarities above 1 are refused before the started check, so bad values fail even on a running
     driver. A repeated valid call returns 0 and changes nothing. */
  if (detect_p > 1 || vcc_p > 1)
    return SCI_ERROR_PARAMETER;
  if (sci_started)
    return 0;
  sci_drv_modes.detect_polarity = detect_p;
  sci_drv_modes.vcc_polarity = vcc_p;
  sci_drv_modes.emv_check = 1;
  /* Both blocks are zeroed and their queues set up before either unit starts, so the failure path
     can walk both. */
  for (unit = 0; unit < SCI_UNITS; unit++) {
    sci_cb[unit] = (struct sci_cb){0};
    init_waitqueue_head(&sci_cb[unit].wq);
  }
  for (unit = 0; unit < SCI_UNITS; unit++) {
    struct sci_cb *cb = &sci_cb[unit];

    cb->base = ioremap(sci_phys[unit], SCI_WINDOW_SIZE);
    if (!cb->base)
      goto fail;
    sci_atom_map_regs(cb);
    cb->uic_bit = sci_uic_bit[unit];
    /* -1 means no read is waiting; sci_store and sci_drain_rx ignore a negative count. */
    cb->awaited = -1;
    cb->state = SCI_STATE_START;
    cb->rw_mode = SCI_RW_WAIT;
    sci_atom_init_regs(cb);
    if (os_install_irq(sci_irq[unit], SCI_IRQ_PRIORITY, sci_osd_irq_handler, (void *)(unsigned long)unit) != 0)
      goto fail;
    cb->irq = sci_irq[unit];
    /* Must precede the deactivate call, which refuses to run while the driver is not started. */
    sci_started = 1;
    /* Leaves the unit DEACTIVATED, so its first reset is cold. */
    sci_osd_deactivate(unit);
  }
  return 0;

fail:
  /* A unit that cannot run takes the other down with it. */
  for (unit = 0; unit < SCI_UNITS; unit++) {
    /* Only a unit with its interrupt installed was started and can be deactivated; the other just
       has its mapping undone. */
    if (sci_cb[unit].irq)
      sci_osd_deactivate(unit);
    sci_undo_unit(&sci_cb[unit]);
  }
  sci_started = 0;
  return SCI_ERROR_FAIL;
}

void sci_osd_uninit(void)
{
  unsigned int unit;

  for (unit = 0; unit < SCI_UNITS; unit++) {
    sci_osd_deactivate(unit);
    sci_undo_unit(&sci_cb[unit]);
  }
  sci_started = 0;
}

/* Any sleeping transfer ends with SCI_ERROR_TIMEOUT, interrupts are cut back to card detect, and
   pending statuses are acknowledged. The chip sequence runs only when card_event is 1 and the unit
   has left START. A timeout from it is returned, but the state becomes DEACTIVATED regardless. An
   already deactivated unit returns 0 at once. */
int sci_osd_deactivate(unsigned int unit)
{
  struct sci_cb *cb;
  unsigned long flags;
  int rc = 0;

  if (!sci_started)
    return SCI_ERROR_DRIVER_NOT_STARTED;
  if (unit >= SCI_UNITS)
    return SCI_ERROR_PARAMETER;
  cb = &sci_cb[unit];
  if (cb->state == SCI_STATE_DEACTIVATED)
    return 0;
  flags = os_enter_critical_section();
  if (cb->waiting) {
    cb->rc = SCI_ERROR_TIMEOUT;
    sci_wake_error(cb);
  }
  sci_atom_out16(cb->scinten01, SCI_INT_CARD_DETECT);
  sci_atom_out16(cb->scint01, 0xFEFC);
  sci_atom_clear_uic(cb);
  if (cb->card_event == 1 && cb->state != SCI_STATE_START) {
    /* Bit 0x20 is the same bit that sci_osi_clock_start sets; here it is set before the 0x40
       sequence starts. */
    if (!(sci_atom_in8(cb->scctl0) & 0x20))
      sci_atom_set8(cb->scctl0, 0x20);
    sci_atom_set8(cb->scctl3, 0x40);
    rc = sci_atom_wait_clear(cb->scctl3, 0x40);
  }
  cb->state = SCI_STATE_DEACTIVATED;
  os_leave_critical_section(flags);
  return rc;
}

/* A warm reset only pulses bit 0x80 of SCCTL0 and waits for the chip to clear it. A cold reset
   first sets the EMV2000 bit. With activation other than 1, the chip runs the sequence through
   SCCTL3 bit 0x80; with activation 1, the driver steps through the SCCTL0 bits itself. */
static int sci_hw_reset(struct sci_cb *cb, int cold)
{
  if (!cold) {
    sci_atom_set8(cb->scctl0, 0x80);
    return sci_atom_wait_clear(cb->scctl0, 0x80);
  }
  if (cb->emv2000)
    sci_atom_set8(cb->scctl3, 0x02);
  else
    sci_atom_clr8(cb->scctl3, 0x02);
  if (cb->activation != 1) {
    sci_atom_set8(cb->scctl3, 0x80);
    return sci_atom_wait_clear(cb->scctl3, 0x80);
  }
  sci_atom_clr8(cb->scctl3, 0x04);
  sci_atom_set8(cb->scctl0, 0x01);
  if (sci_drv_modes.vcc_polarity == 1)
    sci_atom_set8(cb->scctl0, 0x40);
  else
    sci_atom_clr8(cb->scctl0, 0x40);
  sci_atom_set8(cb->scctl0, 0x30);
  /* The card gets 400 clock cycles (40,000 under EMV2000) before its reset line rises. */
  sci_atom_delay(cb->emv2000 ? 40000ul : 2ul * cb->divider * 400ul);
  sci_atom_set8(cb->scctl0, 0x02);
  sci_atom_set8(cb->scctl3, 0x04);
  return 0;
}

/* Cold when the unit is in START or DEACTIVATED; otherwise warm, which also ends any sleeping
   transfer with an error. Defaults are applied before the hardware reset, so the cold delay sees a
   current divider. Receive is armed before reset so that the card's first bytes are buffered. */
int sci_osd_reset(unsigned int unit)
{
  struct sci_parameters para;
  struct sci_cb *cb;
  unsigned long flags;
  int cold, rc;

  if (!sci_started)
    return SCI_ERROR_DRIVER_NOT_STARTED;
  if (unit >= SCI_UNITS)
    return SCI_ERROR_PARAMETER;
  cb = &sci_cb[unit];
  /* Checked outside the critical section. */
  if (!sci_atom_card_present(cb))
    return SCI_ERROR_NO_CARD;
  flags = os_enter_critical_section();
  cold = cb->state == SCI_STATE_DEACTIVATED || cb->state == SCI_STATE_START;
  if (!cold)
    sci_wake_error(cb);
  cb->rc = 0;
  if (!cb->waiting)
    cb->error = 0; /* else it ends the sleeping read or write, which then clears it */
  /* Until the first-byte interrupt arrives, status 0x0400 reports SCI_ERROR_CARD_EVENT and parity
     reports SCI_ERROR_PARITY_ATR. */
  cb->first_byte = 0;
  sci_reset_para(cb, &para);
  /* A timeout while waiting for the chip to go idle skips the hardware reset and is returned. */
  rc = sci_osi_set_para(cb, &para);
  if (rc == 0) {
    sci_atom_out16(cb->scint01, 0xFEFC);
    sci_start_rx(cb);
    sci_atom_clear_uic(cb);
    rc = sci_hw_reset(cb, cold);
  }
  os_leave_critical_section(flags);
  return rc;
}

/* Copies up to count buffered bytes out; an emptied buffer starts again at 0. */
static unsigned int sci_take(struct sci_cb *cb, unsigned char *out, unsigned int count)
{
  /* Example: rd 2, wr 10, count 5 copies 5 bytes and leaves rd at 7. A second call copies the last
     3, then both indices return to 0. */
  unsigned int n = cb->wr - cb->rd;

  if (n > count)
    n = count;
  memcpy(out, cb->buffer + cb->rd, n);
  cb->rd += n;
  if (cb->rd == cb->wr)
    cb->rd = cb->wr = 0;
  return n;
}

/* Without SCI_RW_WAIT, or while a write is running, it only takes what is already buffered.
   Otherwise it sleeps until enough bytes arrive, an error occurs, a signal arrives, or the time
   runs out. */
int sci_osd_read(unsigned int unit, unsigned char *buffer, unsigned int count, unsigned int *got,
                 unsigned int mode)
{
  struct sci_cb *cb;
  unsigned long flags;
  int rc = 0;

  *got = 0;
  if (!sci_started)
    return SCI_ERROR_DRIVER_NOT_STARTED;
  if (unit >= SCI_UNITS || !buffer || count == 0 || count > SCI_BUFFER_SIZE)
    return SCI_ERROR_PARAMETER;
  cb = &sci_cb[unit];
  if (!sci_atom_card_activated(cb))
    return SCI_ERROR_CARD_NOT_ACTIVATED;
  flags = os_enter_critical_section();
  if ((mode & SCI_RW_WAIT) && cb->state != SCI_STATE_TX) {
    /* Bit 0x08 of SCBMR is set for reads longer than 15 bytes. sci_drain_rx clears it once 15 or
       fewer remain awaited. */
    if (count > 15)
      sci_atom_set8(cb->scbmr, 0x08);
    else
      sci_atom_clr8(cb->scbmr, 0x08);
    /* Example: count 20 with 6 bytes buffered waits for 14 more. */
    cb->awaited = (int)count - (int)(cb->wr - cb->rd);
    cb->read_any = (mode & SCI_RW_ANY) != 0;
    cb->waiting = 1;
    /* The lock is released for the sleep; the handler keeps filling the buffer and counting
       awaited down. */
    os_leave_critical_section(flags);
    rc = sci_osd_wait(cb, sci_read_done);
    flags = os_enter_critical_section();
    cb->waiting = 0;
    cb->awaited = -1;
  }
  *got = sci_take(cb, buffer, count);
  /* An interrupted sleep keeps -EINTR and leaves rc and error for a later read. */
  if (rc != -EINTR) {
    if (*got > 0) {
      rc = 0; /* a transfer's result waits for the read that returns no bytes */
      /* While a result is pending, error stays set, so the next waiting read returns at once with
         whatever bytes remain, and the read that finds none gets the result. */
      if (!cb->rc)
        cb->error = 0;
    } else {
      /* A zero-byte read hands out and clears the pending result. A timeout with no result
         recorded stays SCI_ERROR_TIMEOUT. */
      if (cb->rc)
        rc = cb->rc;
      cb->rc = 0;
      cb->error = 0;
    }
  }
  os_leave_critical_section(flags);
  return rc;
}

static void sci_fifo_put(struct sci_cb *cb, const unsigned char *bytes, unsigned int n)
{
  unsigned int i = 0;

  /* With SCCTL1 bit 0x01 set (the T=1 setup sets it), whole groups of four bytes go out as one
     big-endian word. The 0 to 3 bytes left over go out singly, so 10 bytes take two word writes
     and two byte writes. */
  if (sci_atom_in8(cb->scctl1) & 0x01)
    for (; i + 4 <= n; i += 4)
      sci_atom_out32((volatile unsigned int *)cb->fifo, (unsigned int)bytes[i] << 24 |
                     (unsigned int)bytes[i + 1] << 16 | (unsigned int)bytes[i + 2] << 8 | bytes[i + 3]);
  for (; i < n; i++)
    sci_atom_out8(cb->fifo, bytes[i]);
}

/* The checks run in order: started, unit, activated, card_event, busy, then the arguments. A
   second write while one is running is refused rather than queued. */
int sci_osd_write(unsigned int unit, const unsigned char *buffer, unsigned int count, unsigned int mode)
{
  struct sci_cb *cb;
  unsigned long flags;
  unsigned int first;
  int rc;

  if (!sci_started)
    return SCI_ERROR_DRIVER_NOT_STARTED;
  if (unit >= SCI_UNITS)
    return SCI_ERROR_PARAMETER;
  cb = &sci_cb[unit];
  if (!sci_atom_card_activated(cb))
    return SCI_ERROR_CARD_NOT_ACTIVATED;
  if (cb->card_event != 1)
    return SCI_ERROR_CARD_EVENT;
  if (cb->state == SCI_STATE_TX)
    return SCI_ERROR_TX_BUSY;
  if (count == 0 || count > SCI_BUFFER_SIZE || !buffer)
    return SCI_ERROR_PARAMETER;

  flags = os_enter_critical_section();
  cb->state = SCI_STATE_TX;
  cb->rc = 0;
  cb->error = 0;
  cb->rd = cb->wr = 0;
  /* SCTXLEN gets the full count, while only the first FIFO-sized part is loaded now. */
  sci_atom_out16(cb->sctxlen, count);
  first = count < SCI_FIFO_SIZE ? count : SCI_FIFO_SIZE;
  /* A waiting write feeds from the caller's buffer, which must stay valid until the wait ends. A
     non-waiting write copies the tail into cb->buffer because the caller returns at once; the
     buffer is emptied at the end of transmission by sci_start_rx. */
  if (mode & SCI_RW_WAIT) {
    cb->tx = buffer + first;
  } else {
    memcpy(cb->buffer, buffer + first, count - first);
    cb->tx = cb->buffer;
  }
  cb->tx_left = count - first;
  sci_fifo_put(cb, buffer, first);
  /* The threshold interrupt feeds the rest. */
  sci_atom_out16(cb->scinten01, SCI_INTEN_TX | (cb->tx_left ? SCI_INT_TX_THRESHOLD : 0));
  if (!(mode & SCI_RW_WAIT)) {
    os_leave_critical_section(flags);
    return 0;
  }
  /* Set inside the critical section, so the end handler cannot see waiting without a fresh
     tx_done. */
  cb->tx_done = 0;
  cb->waiting = 1;
  os_leave_critical_section(flags);
  rc = sci_osd_wait(cb, sci_write_done);
  flags = os_enter_critical_section();
  cb->waiting = 0;
  if (rc == 0 && cb->tx_done) {
    /* A completed write returns the status saved by the handler. -EINTR and timeouts are returned
       as they are, with the unit still in TX. */
    rc = cb->tx_rc;
  } else if (rc == 0) {
    /* Ended by a deactivation or the card leaving: never a success. */
    rc = cb->rc ? cb->rc : SCI_ERROR_CARD_NOT_ACTIVATED;
    cb->rc = 0;
    cb->error = 0;
  }
  os_leave_critical_section(flags);
  return rc;
}

static void sci_store(struct sci_cb *cb, unsigned int byte)
{
  /* Bytes beyond the 512-byte buffer are not kept. */
  if (cb->wr < SCI_BUFFER_SIZE) {
    cb->buffer[cb->wr++] = (unsigned char)byte;
  } else {
    cb->rc = SCI_ERROR_OVERRUN; /* the byte is dropped */
    cb->error = 1;
  }
  /* awaited counts every byte received, stored or dropped, and stops at 0. */
  if (cb->awaited > 0)
    cb->awaited--;
}

static void sci_drain_rx(struct sci_cb *cb)
{
  unsigned int n, w, fourbyte = sci_atom_in8(cb->scctl1) & 0x01;

  /* Presence is rechecked on every pass, so the loop stops when the card leaves. In four-byte
     mode, a word is taken only when at least four bytes are waiting; otherwise one byte is read. */
  while (sci_atom_card_present(cb) && (n = SCI_STAT_COUNT(sci_atom_in8(cb->scstat))) > 0) {
    if (fourbyte && n >= 4) {
      w = sci_atom_in32((volatile unsigned int *)cb->fifo);
      sci_store(cb, w >> 24);
      sci_store(cb, (w >> 16) & 0xFF);
      sci_store(cb, (w >> 8) & 0xFF);
      sci_store(cb, w & 0xFF);
    } else {
      sci_store(cb, sci_atom_in8(cb->fifo));
    }
  }
  /* Matches the choice sci_osd_read makes for reads of 15 bytes or fewer. */
  if (cb->awaited >= 0 && cb->awaited <= 15)
    sci_atom_clr8(cb->scbmr, 0x08);
}

static void sci_irq_rx(struct sci_cb *cb, unsigned int raw, unsigned int st)
{
  /* Snapshot of the error flag: an earlier error keeps its rc against a later receive end, and the
     wake-up happens only on a new error. */
  int had_error = cb->error;
  unsigned int clear = 0;

  /* Each error status overwrites rc, so the last one checked wins. All of them are acknowledged
     together in one write. */
  if (st & 0x0800) {
    cb->rc = SCI_ERROR_RX;
    cb->error = 1;
    clear |= 0x0800;
  }
  if (st & 0x0400) {
    cb->rc = cb->first_byte ? SCI_ERROR_OVERRUN : SCI_ERROR_CARD_EVENT;
    cb->error = 1;
    clear |= 0x0400;
  }
  if (st & SCI_INT_FIRST_BYTE) {
    cb->first_byte = 1;
    clear |= SCI_INT_FIRST_BYTE;
  }
  if (st & 0x8000) {
    cb->rc = SCI_ERROR_RX_8000;
    cb->error = 1;
    clear |= 0x8000;
  }
  if (st & 0x0010) {
    cb->rc = SCI_ERROR_STATUS_0010;
    cb->error = 1;
    clear |= 0x0010;
  }
  if (clear)
    sci_atom_out16(cb->scint01, clear);
  if (st & (SCI_INT_RX_THRESHOLD | SCI_INT_RX_END)) {
    sci_drain_rx(cb);
    /* A threshold alone wakes a reader only when its condition already holds; errors and ends wake
       through sci_wake_error. */
    if ((st & SCI_INT_RX_THRESHOLD) && !(st & SCI_INT_RX_END) && cb->waiting &&
        (cb->read_any || cb->awaited == 0))
      __wake_up(&cb->wq, TASK_INTERRUPTIBLE, 1);
    /* A receive end always ends the wait. With no earlier error, T=0 reports SCI_ERROR_T0_END,
       while a clean T=1 block leaves rc at 0, so the reader gets its bytes and then 0. */
    if (st & SCI_INT_RX_END) {
      if (!had_error) {
        if (cb->para.T == 0)
          cb->rc = SCI_ERROR_T0_END;
        else if (raw & SCI_INT_PARITY_STAT)
          cb->rc = cb->first_byte ? SCI_ERROR_PARITY : SCI_ERROR_PARITY_ATR;
        else if (raw & SCI_INT_BLOCK_STAT)
          cb->rc = cb->para.check == 1 ? SCI_ERROR_BLOCK_LRC : SCI_ERROR_BLOCK_CRC;
      }
      cb->error = 1;
      /* The block status goes with the block, so the next end starts clean. */
      sci_atom_out16(cb->scint01, SCI_INT_RX_END | SCI_INT_PARITY_STAT | SCI_INT_BLOCK_STAT);
    }
  }
  if (cb->error && !had_error)
    sci_wake_error(cb);
}

/* Refills only while SCI_STAT_TX_HALF is clear, at most SCI_TX_CHUNK bytes at a time, and drops
   the threshold interrupt once nothing is left. An error or the end of transmission finishes the
   write, and the unit then switches to receive for the answer. */
static void sci_irq_tx(struct sci_cb *cb, unsigned int raw, unsigned int st)
{
  unsigned int n;

  if ((st & SCI_INT_TX_THRESHOLD) && !(sci_atom_in8(cb->scstat) & SCI_STAT_TX_HALF)) {
    n = cb->tx_left < SCI_TX_CHUNK ? cb->tx_left : SCI_TX_CHUNK;
    sci_fifo_put(cb, cb->tx, n);
    cb->tx += n;
    cb->tx_left -= n;
    if (cb->tx_left == 0)
      sci_atom_out16(cb->scinten01, sci_atom_in16(cb->scinten01) & ~SCI_INT_TX_THRESHOLD);
  }
  if (st & 0x0010) {
    cb->rc = SCI_ERROR_STATUS_0010;
    sci_atom_out16(cb->scint01, 0x0010);
  }
  if (st & 0x8000) {
    cb->rc = SCI_ERROR_TX_8000;
    sci_atom_out16(cb->scint01, 0x8000);
  }
  /* Acknowledged without recording a result. */
  if (raw & 0x2000)
    sci_atom_out16(cb->scint01, 0x2000);
  /* No error and no end: the transmission is still running. */
  if (cb->rc == 0 && !(st & SCI_INT_TX_END))
    return;
  sci_atom_out16(cb->scint01, SCI_INT_TX_END);
  if (cb->waiting) {
    /* The writer's result, kept apart from what the answer brings. */
    cb->tx_rc = cb->rc;
    cb->tx_done = 1;
    cb->rc = 0;
    __wake_up(&cb->wq, TASK_INTERRUPTIBLE, 1);
  } else if (cb->rc) {
    /* With no writer sleeping, the error is left for the next read to report. */
    cb->error = 1;
  }
  cb->first_byte = 0;
  sci_start_rx(cb);
}

static void sci_osd_irq_handler(unsigned int irq, void *data)
{
  struct sci_cb *cb = &sci_cb[(unsigned long)data];
  unsigned long flags = os_enter_critical_section();
  unsigned int raw = sci_atom_in16(cb->scint01);
  /* Only statuses that are both pending and enabled are handled. */
  unsigned int st = raw & sci_atom_in16(cb->scinten01);

  (void)irq;
  /* Card detect takes precedence over any transfer status. It ends waits and clears card_event, so
     writes are refused until the event is set again. */
  if (st & SCI_INT_CARD_DETECT) {
    sci_wake_error(cb);
    cb->state = SCI_STATE_DEACTIVATED;
    cb->card_event = 0;
    sci_atom_out16(cb->scint01, SCI_INT_CARD_DETECT);
    /* Only a new insertion or removal may interrupt a card that is gone. */
    sci_atom_out16(cb->scinten01, SCI_INT_CARD_DETECT);
  } else if (cb->state == SCI_STATE_RX) {
    sci_irq_rx(cb, raw, st);
  } else if (cb->state == SCI_STATE_TX) {
    sci_irq_tx(cb, raw, st);
  }
  /* The UIC bit is cleared last, after the unit's own statuses are acknowledged. */
  sci_atom_clear_uic(cb);
  os_leave_critical_section(flags);
}
