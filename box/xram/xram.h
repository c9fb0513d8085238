#ifndef XRAM_H
#define XRAM_H

#define XRAM_MAJOR 63
#define XRAM_NAME "xram"
#define XRAM_PHYS 0xA0FFF000ul
#define XRAM_SIZE 0x1000ul

/* ioctl: the high half of the command selects the operation, the low half the index. */
#define XRAM_IOC_READ_BANK0 0x0100  /* DCR 0x131 + index into the caller's word */
#define XRAM_IOC_READ_BANK1 0x0101  /* DCR 0x2E1 + index */
#define XRAM_IOC_WRITE_BANK0 0x0200 /* the argument into DCR 0x131 + index */
#define XRAM_IOC_WRITE_BANK1 0x0201 /* the argument into DCR 0x2E1 + index */
#define XRAM_DCR_COUNT 15

struct xram_dev {
  unsigned char *base;
  unsigned long phys;
  unsigned long size;
  int open_count;
};

#endif
