/* xramdrv: byte access to the chip's XRAM window and word access to two banks of DCRs,
   through the character device "xram". */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/errno.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/uaccess.h>

#include "xram.h"

/* base stays 0 until xram_init_module maps the window and goes back to 0 on cleanup, so it also
   marks whether the module is set up; open_count counts open descriptors, never more than one. */
static struct xram_dev xram = {0, XRAM_PHYS, XRAM_SIZE, 0};

/* mfdcr and mtdcr carry the DCR number in the instruction: one function per register. */
#define XRAM_DCR_PATHS(bank, first)                                                    \
  static unsigned int xram_get_##bank##_##first(void) { return mfdcr(first); }         \
  static void xram_set_##bank##_##first(unsigned int v) { mtdcr(first, v); }

/* Each bank expands to 15 getter and setter pairs named after DCRs b##1 to b##F, so bank 0 reaches
   DCRs 0x131 to 0x13F, matching XRAM_DCR_COUNT. */
#define XRAM_BANK(bank, b)                                                             \
  XRAM_DCR_PATHS(bank, b##1) XRAM_DCR_PATHS(bank, b##2) XRAM_DCR_PATHS(bank, b##3)     \
  XRAM_DCR_PATHS(bank, b##4) XRAM_DCR_PATHS(bank, b##5) XRAM_DCR_PATHS(bank, b##6)     \
  XRAM_DCR_PATHS(bank, b##7) XRAM_DCR_PATHS(bank, b##8) XRAM_DCR_PATHS(bank, b##9)     \
  XRAM_DCR_PATHS(bank, b##A) XRAM_DCR_PATHS(bank, b##B) XRAM_DCR_PATHS(bank, b##C)     \
  XRAM_DCR_PATHS(bank, b##D) XRAM_DCR_PATHS(bank, b##E) XRAM_DCR_PATHS(bank, b##F)

XRAM_BANK(0, 0x13)
XRAM_BANK(1, 0x2E)

#define XRAM_TABLE(kind, bank, b)                                                      \
  {xram_##kind##_##bank##_##b##1, xram_##kind##_##bank##_##b##2, xram_##kind##_##bank##_##b##3, \
   xram_##kind##_##bank##_##b##4, xram_##kind##_##bank##_##b##5, xram_##kind##_##bank##_##b##6, \
   xram_##kind##_##bank##_##b##7, xram_##kind##_##bank##_##b##8, xram_##kind##_##bank##_##b##9, \
   xram_##kind##_##bank##_##b##A, xram_##kind##_##bank##_##b##B, xram_##kind##_##bank##_##b##C, \
   xram_##kind##_##bank##_##b##D, xram_##kind##_##bank##_##b##E, xram_##kind##_##bank##_##b##F}

static unsigned int (*const xram_dcr_get[2][XRAM_DCR_COUNT])(void) = {
    XRAM_TABLE(get, 0, 0x13), XRAM_TABLE(get, 1, 0x2E)};
/* Both tables are indexed [bank][index], with index 0 naming DCR b##1: index 3 of bank 1 is DCR
   0x2E4. */
static void (*const xram_dcr_set[2][XRAM_DCR_COUNT])(unsigned int) = {
    XRAM_TABLE(set, 0, 0x13), XRAM_TABLE(set, 1, 0x2E)};

/* Only the low 32 bits of offset are used; whence 0, 1 and 2 count from the start, the current
   position and the end. A result below 0 is refused and one at or past the end is pulled back to
   the last byte: with the 0x1000-byte window, whence 2 and offset 0 give 0xFFF. */
static loff_t xram_llseek(struct file *file, loff_t offset, int whence)
{
  int size = (int)xram.size;
  unsigned int low = (unsigned int)offset;
  int new_pos;

  switch (whence) {
  case 0: new_pos = (int)low; break;
  case 1: new_pos = (int)((unsigned int)file->f_pos + low); break;
  case 2: new_pos = (int)((unsigned int)size + low); break;
  default: return -EINVAL;
  }
  if (new_pos < 0)
    return -EINVAL;
  if (new_pos >= size)
    new_pos = size - 1;
  file->f_pos = new_pos;
  return new_pos;
}

/* The count that fits between pos and the end of the window, or 0 when pos is outside. */
static size_t xram_span(loff_t pos, size_t count)
{
  /* A position that needs more than 32 bits is treated as outside the window before the cast to
     unsigned long could drop its high half. */
  unsigned long long p = (unsigned long long)pos;

  if ((p >> 32) != 0 || (unsigned long)p >= xram.size)
    return 0;
  /* Compared against the room left, so a huge count cannot wrap past the check. */
  if (count > xram.size - (unsigned long)p)
    count = xram.size - (unsigned long)p;
  /* With pos 0xFF0 and count 0x100 the result is 0x10. */
  return count;
}

/* Copies straight from the mapped window, and a position at or past its end reads as end of file.
   The position moves only after the whole copy succeeded, so a fault leaves it where it was. */
static ssize_t xram_read(struct file *file, char *buffer, size_t count, loff_t *ppos)
{
  size_t n = xram_span(*ppos, count);

  (void)file;
  if (n == 0)
    return 0;
  if (copy_to_user(buffer, xram.base + (unsigned long)*ppos, n))
    return -EFAULT;
  *ppos += n;
  return (ssize_t)n;
}

/* Same bounds as xram_read: bytes that would pass the end of the window are dropped and the
   shorter count is returned, and a write at the end returns 0. */
static ssize_t xram_write(struct file *file, const char *buffer, size_t count, loff_t *ppos)
{
  size_t n = xram_span(*ppos, count);

  (void)file;
  if (n == 0)
    return 0;
  if (copy_from_user(xram.base + (unsigned long)*ppos, buffer, n))
    return -EFAULT;
  *ppos += n;
  return (ssize_t)n;
}

/* Example: cmd 0x01010003 splits into op 0x0101 and index 3, so bank 1's index-3 getter reads DCR
   0x2E4 and the word goes to the user pointer in arg; for writes arg itself is the value. */
static int xram_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
  unsigned int op = cmd >> 16;
  unsigned int index = cmd & 0xFFFF;
  unsigned int value;

  (void)inode;
  (void)file;
  switch (op) {
  case XRAM_IOC_READ_BANK0:
  case XRAM_IOC_READ_BANK1:
    /* An index of 15 or more touches no register and still returns 0. */
    if (index < XRAM_DCR_COUNT) {
      value = xram_dcr_get[op - XRAM_IOC_READ_BANK0][index]();
      if (copy_to_user((void *)arg, &value, sizeof value))
        return -EFAULT;
    }
    return 0;
  case XRAM_IOC_WRITE_BANK0:
  case XRAM_IOC_WRITE_BANK1:
    if (index < XRAM_DCR_COUNT)
      xram_dcr_set[op - XRAM_IOC_WRITE_BANK0][index]((unsigned int)arg);
    return 0;
  default:
    printk("<xram>: NOT SUPPORT\n");
    return -1;
  }
}

static int xram_open(struct inode *inode, struct file *file)
{
  (void)inode;
  /* Only one descriptor at a time: a second open gets -EBUSY until the first is released. */
  if (xram.open_count > 0)
    return -EBUSY;
  file->private_data = &xram;
  xram.open_count++;
  /* MOD_INC_USE_COUNT keeps the module loaded while the device is open. */
  MOD_INC_USE_COUNT;
  return 0;
}

static int xram_release(struct inode *inode, struct file *file)
{
  (void)inode;
  (void)file;
  /* A release with nothing open fails with -EIO and leaves both counts alone. */
  if (xram.open_count == 0) {
    printk("<xram>: FLIO release: nothing to close\n");
    return -EIO;
  }
  xram.open_count--;
  MOD_DEC_USE_COUNT;
  return 0;
}

static struct file_operations xramFops = {
    .llseek = xram_llseek,
    .read = xram_read,
    .write = xram_write,
    .ioctl = xram_ioctl,
    .open = xram_open,
    .release = xram_release,
};

int xram_init_module(void)
{
  /* A mapped base means the module is already set up, so a second init is refused. */
  if (xram.base) {
    printk("<xram>: XRAM Module Init Failed: Already Init\n");
    return -1;
  }
  xram.base = ioremap(xram.phys, xram.size);
  if (!xram.base) {
    printk("<xram>: XRAM device map failed\n");
    printk("<xram>: XRAM Module Init Failed: Wrong Dev\n");
    return -1;
  }
  /* Addresses are 32 bits wide on the box. */
  printk("<xram>: XRAM(%8.8X) mapped to %08x\n", (unsigned int)xram.phys,
         (unsigned int)(unsigned long)xram.base);
  if (register_chrdev(XRAM_MAJOR, XRAM_NAME, &xramFops) < 0) {
    printk("<xram>: register_chrdev failed\n");
    /* Unmapping and clearing base here lets a later init start over. */
    iounmap(xram.base);
    xram.base = 0;
    return -1;
  }
  return 0;
}

void xram_cleanup_module(void)
{
  /* Open descriptors only produce a message; the window is unmapped regardless. */
  if (xram.open_count != 0)
    printk("<xram>: XRAM Module Init Failed: Unclosed fds[%d]\n", xram.open_count);
  iounmap(xram.base);
  xram.base = 0;
  unregister_chrdev(XRAM_MAJOR, XRAM_NAME);
}

module_init(xram_init_module)
module_exit(xram_cleanup_module)
