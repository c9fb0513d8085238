/* rtcfpcdrv: the chip's real-time clock and front-panel display through its DCRs, offered
   as ioctl commands on the character device "stbrtc". */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/interrupt.h>
#include <asm/processor.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "rtc_fpc.h"

/* The time register as the last tick interrupt read it. GET_TIME returns this copy, not the
   register. */
static unsigned int ul_int_rtc;
/* 1 while a waiter has armed the alarm; the interrupt sets it back to 0 when it wakes the waiters. */
static unsigned int ul_alrm_wait;
static wait_queue_head_t wrtc_fpc_q;
/* Segment pattern for each decimal digit, indexed by the digit; callers must keep indices to 0-9. */
static const unsigned char disp_seg_val[10] = {0xFC, 0x60, 0xDA, 0xF2, 0x66, 0xB6, 0xBE, 0xE0, 0xFE, 0xF6};

/* Alarm waiters: how many sleep, the alarms seen so far (so a waiter that arrives after an
   alarm cannot hide it from one still to wake), and the alarm enable as the first found it. */
static int alrm_waiters;
static unsigned int alrm_count;
static unsigned int alrm_enable_before;

/* Unpacks a register into the five record bytes. For example, 0x2A593755 gives 0x2A, then 5*10+9 =
   59, then 3*10+7 = 37, then bit 6 = 1, then 0x15. */
static void rtc_fpc_decode(unsigned int v, struct rtc_fpc_rec *rec)
{
  rec->b[0] = (v >> 24) & 0x3F;
  rec->b[1] = ((v >> 20) & 7) * 10 + ((v >> 16) & 0xF);
  rec->b[2] = ((v >> 12) & 3) * 10 + ((v >> 8) & 0xF);
  rec->b[3] = (v >> 6) & 1;
  rec->b[4] = v & 0x3F;
}

/* The inverse of rtc_fpc_decode: bytes 1 and 2 are split into BCD tens and units. {63,79,39,1,63}
   packs to 0x3F79397F. It relies on rtc_fpc_get_rec's limits, so no field spills into its
   neighbour. */
static unsigned int rtc_fpc_encode(const struct rtc_fpc_rec *rec)
{
  return (unsigned int)rec->b[0] << 24 | (unsigned int)(rec->b[1] / 10) << 20 | (unsigned int)(rec->b[1] % 10) << 16 |
         (unsigned int)(rec->b[2] / 10) << 12 | (unsigned int)(rec->b[2] % 10) << 8 | (unsigned int)rec->b[3] << 6 |
         (rec->b[4] & 0x3F);
}

/* Copies a record in and checks that each byte fits its field in the register. */
static int rtc_fpc_get_rec(struct rtc_fpc_rec *rec, unsigned long arg)
{
  static const unsigned char max[RTC_REC_SIZE] = RTC_REC_MAX;
  int i;

  /* The whole record is checked before anything is written, so a failed copy or a byte out of
     range leaves the DCRs untouched. */
  if (copy_from_user(rec, (const void *)arg, RTC_REC_SIZE))
    return -EFAULT;
  for (i = 0; i < RTC_REC_SIZE; i++)
    if (rec->b[i] > max[i])
      return -EINVAL;
  return 0;
}

/* Only GET_TIME and GET_ALARM use this. The copy out fails with -EFAULT unless all 5 bytes fit the
   caller's buffer. */
static int rtc_fpc_put_rec(unsigned int v, unsigned long arg)
{
  struct rtc_fpc_rec rec;

  rtc_fpc_decode(v, &rec);
  return copy_to_user((void *)arg, &rec, RTC_REC_SIZE) ? -EFAULT : 0;
}

/* The alarm interrupt clears bits of the control register, so every change of it from
   process context runs with interrupts off. */
static void rtc_fpc_control(unsigned int clear, unsigned int set)
{
  unsigned long flags;

  save_flags(flags);
  cli();
  mtdcr(RTC_DCR_CONTROL, (mfdcr(RTC_DCR_CONTROL) & ~clear) | set);
  restore_flags(flags);
}

static void rtc_fpc_set_time(unsigned int v)
{
  unsigned long flags;
  unsigned int ctl;

  /* RUN is cleared only while the time register is written, and the control word read before is
     written back. The tick and alarm enables therefore come back as they were, and with interrupts
     off the handler cannot change the control word in between. */
  save_flags(flags);
  cli();
  ctl = mfdcr(RTC_DCR_CONTROL);
  mtdcr(RTC_DCR_CONTROL, ctl & ~RTC_CTL_RUN);
  mtdcr(RTC_DCR_TIME, v);
  mtdcr(RTC_DCR_CONTROL, ctl);
  restore_flags(flags);
}

static void rtc_fpc_set_digits(const unsigned char *digit)
{
  mtdcr(RTC_DCR_DIGIT0 + 0, (unsigned int)disp_seg_val[digit[0]] << 24);
  mtdcr(RTC_DCR_DIGIT0 + 1, (unsigned int)disp_seg_val[digit[1]] << 24);
  mtdcr(RTC_DCR_DIGIT0 + 2, (unsigned int)disp_seg_val[digit[2]] << 24);
  mtdcr(RTC_DCR_DIGIT0 + 3, (unsigned int)disp_seg_val[digit[3]] << 24);
  mtdcr(RTC_DCR_DIGIT0 + 4, (unsigned int)disp_seg_val[digit[4]] << 24);
}

static int rtc_fpc_wait_alarm(void)
{
  unsigned long flags;
  unsigned int seen;
  int ret;

  save_flags(flags);
  cli();
  /* The first waiter saves the alarm enable as the caller left it, so the last waiter can put it
     back. */
  if (alrm_waiters++ == 0)
    alrm_enable_before = mfdcr(RTC_DCR_CONTROL) & RTC_CTL_ALARM;
  seen = alrm_count;
  ul_alrm_wait = 1;
  /* The alarm enable is set under cli. The interrupt also changes this register, and this way an
     alarm cannot fire between the read and the write. */
  mtdcr(RTC_DCR_CONTROL, mfdcr(RTC_DCR_CONTROL) | RTC_CTL_ALARM);
  restore_flags(flags);

  /* Both conditions are needed. A later waiter sets ul_alrm_wait to 1 again and can hide an alarm
     that came first; the changed count still wakes the earlier waiter. Returns non-zero on a
     signal. */
  ret = wait_event_interruptible(wrtc_fpc_q, ul_alrm_wait == 0 || alrm_count != seen);

  save_flags(flags);
  cli();
  /* Only the last waiter out, whether an alarm or a signal woke it, clears the flag and restores
     the saved enable. */
  if (--alrm_waiters == 0) {
    ul_alrm_wait = 0;
    mtdcr(RTC_DCR_CONTROL, (mfdcr(RTC_DCR_CONTROL) & ~RTC_CTL_ALARM) | alrm_enable_before);
  }
  restore_flags(flags);
  return ret ? -EINTR : 0;
}

static int rtc_fpc_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
  struct rtc_fpc_rec rec;
  unsigned long flags;
  unsigned int v;
  int ret, i;

  (void)inode;
  (void)file;
  switch (cmd) {
  case RTC_FPC_GET_TIME:
    save_flags(flags);
    cli();
    v = ul_int_rtc;
    restore_flags(flags);
    return rtc_fpc_put_rec(v, arg);
  case RTC_FPC_SET_TIME:
    if ((ret = rtc_fpc_get_rec(&rec, arg)) != 0)
      return ret;
    rtc_fpc_set_time(rtc_fpc_encode(&rec));
    return 0;
  case RTC_FPC_GET_ALARM:
    return rtc_fpc_put_rec(mfdcr(RTC_DCR_ALARM), arg);
  case RTC_FPC_SET_ALARM:
    if ((ret = rtc_fpc_get_rec(&rec, arg)) != 0)
      return ret;
    mtdcr(RTC_DCR_ALARM, rtc_fpc_encode(&rec));
    return 0;
  case RTC_FPC_SET_DIGITS:
    /* Digits above 9 are clamped to 9 so they can index disp_seg_val. For example, 12 shows as the
       pattern for 9. */
    if (copy_from_user(rec.b, (const void *)arg, RTC_DIGITS))
      return -EFAULT;
    for (i = 0; i < RTC_DIGITS; i++)
      if (rec.b[i] > 9)
        rec.b[i] = 9;
    rtc_fpc_set_digits(rec.b);
    return 0;
  case RTC_FPC_ALARM_ON: rtc_fpc_control(0, RTC_CTL_ALARM); return 0;
  case RTC_FPC_ALARM_OFF: rtc_fpc_control(RTC_CTL_ALARM, 0); return 0;
  case RTC_FPC_TICK_ON: rtc_fpc_control(0, RTC_CTL_TICK); return 0;
  case RTC_FPC_TICK_OFF: rtc_fpc_control(RTC_CTL_TICK, 0); return 0;
  case RTC_FPC_DISPLAY_OFF: mtdcr(RTC_DCR_DISPLAY, mfdcr(RTC_DCR_DISPLAY) & ~RTC_DISP_ON); return 0;
  case RTC_FPC_DISPLAY_ON: mtdcr(RTC_DCR_DISPLAY, mfdcr(RTC_DCR_DISPLAY) | RTC_DISP_ON); return 0;
  case RTC_FPC_24H: mtdcr(RTC_DCR_DISPLAY, mfdcr(RTC_DCR_DISPLAY) | RTC_DISP_24H); return 0;
  case RTC_FPC_12H: mtdcr(RTC_DCR_DISPLAY, mfdcr(RTC_DCR_DISPLAY) & ~RTC_DISP_24H); return 0;
  case RTC_FPC_WAIT_ALARM: return rtc_fpc_wait_alarm();
  /* Unknown commands succeed and touch no register. */
  default: return 0;
  }
}

static int rtc_fpc_open(struct inode *inode, struct file *file)
{
  (void)inode;
  (void)file;
  /* A use count above 0 keeps the module from being removed while the device is open; release
     lowers it again. */
  MOD_INC_USE_COUNT;
  return 0;
}

static int rtc_fpc_release(struct inode *inode, struct file *file)
{
  (void)inode;
  (void)file;
  MOD_DEC_USE_COUNT;
  return 0;
}

static struct file_operations rtc_fpc_fops = {
    .ioctl = rtc_fpc_ioctl,
    .open = rtc_fpc_open,
    .release = rtc_fpc_release,
};

static void rtc_fpc_interrupt(int irq, void *dev_id, struct pt_regs *regs)
{
  unsigned int status = mfdcr(RTC_DCR_STATUS);

  (void)irq;
  (void)dev_id;
  (void)regs;
  /* Status bits line up with the enable bits, so the same masks test the status. */
  if (status & RTC_CTL_TICK)
    ul_int_rtc = mfdcr(RTC_DCR_TIME);
  if (status & RTC_CTL_ALARM) {
    /* An alarm counts only while a waiter has armed it. The counter lets every waiter that saw the
       old count wake, not just those still seeing the flag set. */
    if (ul_alrm_wait == 1) {
      ul_alrm_wait = 0;
      alrm_count++;
      __wake_up(&wrtc_fpc_q, TASK_INTERRUPTIBLE, 1);
    }
    /* Each alarm interrupts once. */
    mtdcr(RTC_DCR_CONTROL, mfdcr(RTC_DCR_CONTROL) & ~RTC_CTL_ALARM);
  }
  /* Writing the status back acknowledges every bit just handled; the clock's status then reads 0. */
  mtdcr(RTC_DCR_STATUS, status);
}

int rtc_fpc_init(void)
{
  ul_int_rtc = 0;
  ul_alrm_wait = 0;
  alrm_waiters = 0;
  init_waitqueue_head(&wrtc_fpc_q);
  /* The handler is installed after the device is registered, and a failure undoes the
     registration, so a failed start leaves nothing behind. */
  if (register_chrdev(RTC_FPC_MAJOR, RTC_FPC_NAME, &rtc_fpc_fops) < 0)
    return -1;
  if (request_irq(RTC_FPC_IRQ, rtc_fpc_interrupt, SA_INTERRUPT, RTC_FPC_NAME, NULL) != 0) {
    printk("rtc_fpc_init: could not install interrupt handler \n");
    unregister_chrdev(RTC_FPC_MAJOR, RTC_FPC_NAME);
    return -1;
  }
  /* Starts the clock with only the tick interrupt enabled (0x11000000) and turns the display on
     (0x83000000). */
  mtdcr(RTC_DCR_CONTROL, RTC_CTL_TICK | RTC_CTL_RUN);
  mtdcr(RTC_DCR_DISPLAY, RTC_DISP_START | RTC_DISP_ON);
  return 0;
}

void rtc_fpc_exit(void)
{
  unregister_chrdev(RTC_FPC_MAJOR, RTC_FPC_NAME);
  /* Quiet the clock before its handler goes. */
  mtdcr(RTC_DCR_CONTROL, 0);
  /* The control register was cleared above, so the clock raises no new interrupt once this handler
     is gone. */
  free_irq(RTC_FPC_IRQ, NULL);
  mtdcr(RTC_DCR_DISPLAY, 0);
}

module_init(rtc_fpc_init)
module_exit(rtc_fpc_exit)
