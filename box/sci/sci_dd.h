#ifndef SCI_DD_H
#define SCI_DD_H

/* What user space sees of scidrv: the device, its ioctl commands, records and codes. */

#define SCI_MAJOR 169
#define SCI_NAME "sci_dev"
#define SCI_UNITS 2
#define SCI_BUFFER_SIZE 512

/* ioctl commands (type 's', direction "write" throughout); the unit is the minor. */
#define SCI_IOC_RESET 0x80047301u
#define SCI_IOC_SET_MODES 0x80107302u
#define SCI_IOC_GET_MODES 0x80107303u
#define SCI_IOC_SET_PARAMETERS 0x80247304u
#define SCI_IOC_GET_PARAMETERS 0x80247305u
#define SCI_IOC_CLOCK_START 0x80047306u
#define SCI_IOC_CLOCK_STOP 0x80047307u
#define SCI_IOC_IS_CARD_PRESENT 0x80047308u
#define SCI_IOC_IS_CARD_ACTIVATED 0x80047309u
#define SCI_IOC_DEACTIVATE 0x8004730Au
#define SCI_IOC_SET_CARD_EVENT 0x8004730Bu
#define SCI_IOC_GET_CARD_EVENT 0x8004730Cu
#define SCI_IOC_DUMP_REGS 0x80047314u

/* Modes record: four 32-bit words in the box's byte order. */
struct sci_modes {
  unsigned int emv2000;    /* 0 or 1 */
  unsigned int reserved;   /* must be 0 */
  unsigned int activation; /* 1: the driver activates the card itself, 0: the chip does */
  unsigned int rw_mode;    /* bit 0: reads and writes wait; bit 1: a read ends at the first byte */
};
_Static_assert(sizeof(struct sci_modes) == 16, "modes record is 16 bytes");

#define SCI_RW_WAIT 0x1
#define SCI_RW_ANY 0x2

/* Parameters record: 36 bytes in the box's byte order. */
struct sci_parameters {
  unsigned char T;         /* 0: protocol T=0, 1: T=1 */
  unsigned char pad[3];
  unsigned int f;          /* clock frequency in Hz */
  unsigned int ETU;        /* clock cycles per elementary time unit */
  unsigned int WWT;        /* work waiting time */
  unsigned int CWT;        /* character waiting time */
  unsigned int BWT;        /* block waiting time */
  unsigned int EGT;        /* extra guard time */
  unsigned int clock_stop; /* clock-stop level */
  unsigned char check;     /* 1: LRC, 2: CRC */
  unsigned char P;         /* stored as given */
  unsigned char I;         /* stored as given */
  unsigned char class_;    /* any but 2 */
};
_Static_assert(sizeof(struct sci_parameters) == 36, "parameters record is 36 bytes");
_Static_assert(__builtin_offsetof(struct sci_parameters, f) == 4, "f at 4");
_Static_assert(__builtin_offsetof(struct sci_parameters, clock_stop) == 28, "clock-stop level at 28");
_Static_assert(__builtin_offsetof(struct sci_parameters, check) == 32, "check at 32");
_Static_assert(__builtin_offsetof(struct sci_parameters, class_) == 35, "class at 35");

/* Result codes of the driver's own layers. */
#define SCI_ERROR_DRIVER_NOT_STARTED (-1691)
#define SCI_ERROR_FAIL (-1689)
#define SCI_ERROR_CARD_EVENT (-1688)
#define SCI_ERROR_RX (-1687)
#define SCI_ERROR_BLOCK_LRC (-1686)
#define SCI_ERROR_BLOCK_CRC (-1685)
#define SCI_ERROR_STATUS_0010 (-1683)
#define SCI_ERROR_RX_8000 (-1682)
#define SCI_ERROR_TX_8000 (-1681)
#define SCI_ERROR_NO_CARD (-1679)
#define SCI_ERROR_CARD_NOT_ACTIVATED (-1678)
#define SCI_ERROR_OVERRUN (-1677)
#define SCI_ERROR_T0_END (-1676)
#define SCI_ERROR_PARITY (-1675)
#define SCI_ERROR_PARITY_ATR (-1674)
#define SCI_ERROR_PARAMETER (-1673)
#define SCI_ERROR_TIMEOUT (-1672)
#define SCI_ERROR_CLOCK_STOP (-1671)
#define SCI_ERROR_TX_BUSY (-1670)

#endif
