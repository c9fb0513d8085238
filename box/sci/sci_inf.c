/* scidrv: the smart-card interface units as the character device "sci_dev". */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/errno.h>
#include <asm/uaccess.h>

#include "sci_prv.h"

MODULE_DESCRIPTION("Driver for Smart Card Interface of IBM Redwood5");

/* Each parameter must be 0 or 1. sci_inf_init refuses negatives and sci_osd_init refuses anything
   above 1, and either refusal makes loading fail. */
int vcc_p = 0;
int detect_p = 0;
MODULE_PARM(vcc_p, "i");
MODULE_PARM_DESC(vcc_p, "Select the VCC polarity of smart card: 0 - ACTIVE_LOW, 1 - ACTIVE_HIGH");
MODULE_PARM(detect_p, "i");
MODULE_PARM_DESC(detect_p, "Select the detect polarity of smart card: 0 - ACTIVE_LOW, 1 - ACTIVE_HIGH");

/* The minor selects the unit, and each unit allows one opener at a time. is_card_present returns
   1, 0, or a negative code, so anything other than 1 (no card, or driver not started) gives
   -EINVAL. The unit is kept in private_data for read and write. */
static int sci_inf_open(struct inode *inode, struct file *file)
{
  unsigned int unit = MINOR(inode->i_rdev);

  if (unit >= SCI_UNITS)
    return -ENODEV;
  if (sci_cb[unit].open_count)
    return -EBUSY;
  if (sci_osi_is_card_present(unit) != 1)
    return -EINVAL;
  sci_cb[unit].open_count = 1;
  file->private_data = (void *)(unsigned long)unit;
  MOD_INC_USE_COUNT;
  return 0;
}

/* Deactivates the unit before freeing it for the next opener. A unit that is not open gives
   -EINVAL. */
static int sci_inf_release(struct inode *inode, struct file *file)
{
  unsigned int unit = MINOR(inode->i_rdev);

  (void)file;
  if (unit >= SCI_UNITS)
    return -ENODEV;
  if (!sci_cb[unit].open_count)
    return -EINVAL;
  sci_osd_deactivate(unit);
  sci_cb[unit].open_count = 0;
  MOD_DEC_USE_COUNT;
  return 0;
}

static unsigned int sci_inf_unit(struct file *file)
{
  return (unsigned int)(unsigned long)file->private_data;
}

/* Bytes take precedence over the result code. If any bytes arrived, their count is returned;
   otherwise the driver's negative code is returned as is (for example -1677 for an overrun), not
   an errno. A pending transfer error therefore surfaces on a later read that gets nothing. */
static ssize_t sci_inf_read(struct file *file, char *buffer, size_t count, loff_t *ppos)
{
  unsigned int unit = sci_inf_unit(file);
  unsigned int got;
  int rc;

  (void)ppos;
  if (count > SCI_BUFFER_SIZE)
    return -EINVAL;
  if (unit >= SCI_UNITS)
    return -ENODEV;
  rc = sci_osd_read(unit, sci_cb[unit].rbuf, (unsigned int)count, &got, sci_cb[unit].rw_mode);
  if (got > 0) {
    if (copy_to_user(buffer, sci_cb[unit].rbuf, got))
      return -EFAULT;
    return got;
  }
  return rc;
}

/* wbuf must stay intact for a waiting write, because sci_osd_write then feeds the FIFO straight
   from it. Success returns count; otherwise the driver's negative code is returned. */
static ssize_t sci_inf_write(struct file *file, const char *buffer, size_t count, loff_t *ppos)
{
  unsigned int unit = sci_inf_unit(file);
  int rc;

  (void)ppos;
  if (count > SCI_BUFFER_SIZE)
    return -EINVAL;
  if (unit >= SCI_UNITS)
    return -ENODEV;
  if (copy_from_user(sci_cb[unit].wbuf, buffer, count))
    return -EFAULT;
  rc = sci_osd_write(unit, sci_cb[unit].wbuf, (unsigned int)count, sci_cb[unit].rw_mode);
  return rc ? rc : (ssize_t)count;
}

/* Stores a host int at the user address. The yes/no queries use it, and it also passes a negative
   driver code through unchanged. */
static int sci_inf_put_word(unsigned long arg, int v)
{
  return copy_to_user((void *)arg, &v, sizeof v) ? -EFAULT : 0;
}

/* The unit comes from the minor, not from private_data. Driver failures collapse to -1, so their
   reasons do not reach user space; only copy faults give -EFAULT. */
static int sci_inf_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
  unsigned int unit = MINOR(inode->i_rdev);
  struct sci_parameters para;
  struct sci_modes modes;

  (void)file;
  switch (cmd) {
  case SCI_IOC_RESET:
    return sci_osd_reset(unit) ? -1 : 0;
  case SCI_IOC_SET_MODES:
    if (copy_from_user(&modes, (const void *)arg, sizeof modes))
      return -EFAULT;
    return sci_osi_set_modes(unit, &modes) ? -1 : 0;
  case SCI_IOC_GET_MODES:
    if (sci_osi_get_modes(unit, &modes))
      return -1;
    return copy_to_user((void *)arg, &modes, sizeof modes) ? -EFAULT : 0;
  case SCI_IOC_SET_PARAMETERS:
    if (copy_from_user(&para, (const void *)arg, sizeof para))
      return -EFAULT;
    return sci_osi_set_parameters(unit, &para) ? -1 : 0;
  case SCI_IOC_GET_PARAMETERS:
    if (sci_osi_get_parameters(unit, &para))
      return -1;
    return copy_to_user((void *)arg, &para, sizeof para) ? -EFAULT : 0;
  case SCI_IOC_CLOCK_START:
    return sci_osi_clock_start(unit) ? -1 : 0;
  case SCI_IOC_CLOCK_STOP:
    return sci_osi_clock_stop(unit) ? -1 : 0;
  case SCI_IOC_IS_CARD_PRESENT:
    return sci_inf_put_word(arg, sci_osi_is_card_present(unit));
  case SCI_IOC_IS_CARD_ACTIVATED:
    return sci_inf_put_word(arg, sci_osi_is_card_activated(unit));
  case SCI_IOC_DEACTIVATE:
    return sci_osd_deactivate(unit) ? -1 : 0;
  case SCI_IOC_SET_CARD_EVENT:
    if (unit >= SCI_UNITS)
      return -1;
    /* card_event 1 lets sci_osd_write proceed and makes deactivation run the chip sequence. A
       card-detect interrupt sets it back to 0, so it must be set again after each insertion or
       removal. */
    sci_cb[unit].card_event = 1;
    return 0;
  case SCI_IOC_GET_CARD_EVENT:
    if (unit >= SCI_UNITS)
      return -1;
    return sci_inf_put_word(arg, sci_cb[unit].card_event);
  case SCI_IOC_DUMP_REGS:
    /* The register pointers exist only after the units have started. */
    if (!sci_started || unit >= SCI_UNITS)
      return -1;
    sci_dump_regs(&sci_cb[unit]);
    return 0;
  default:
    return -1;
  }
}

static struct file_operations Fops = {
    .read = sci_inf_read,
    .write = sci_inf_write,
    .ioctl = sci_inf_ioctl,
    .open = sci_inf_open,
    .release = sci_inf_release,
};

int sci_inf_init(void)
{
  int rc;

  /* The units start before the device is registered, so no open can reach an unmapped unit. If
     registration fails, the units are torn down and the registration code is returned. */
  if (vcc_p < 0 || detect_p < 0 || sci_osd_init((unsigned int)detect_p, (unsigned int)vcc_p) != 0)
    return -1;
  rc = register_chrdev(SCI_MAJOR, SCI_NAME, &Fops);
  if (rc < 0) {
    sci_osd_uninit();
    return rc;
  }
  return 0;
}

void sci_inf_exit(void)
{
  /* Stops and unmaps the units before the device disappears. */
  sci_osd_uninit();
  unregister_chrdev(SCI_MAJOR, SCI_NAME);
}

module_init(sci_inf_init)
module_exit(sci_inf_exit)
