#ifndef SCI_PRV_H
#define SCI_PRV_H

/* The driver's own view of the units, shared by its layers. */

#include <linux/types.h>
#include <linux/wait.h>

#include "sci_dd.h"

/* Chip registers: byte offsets in a unit's window. */
#define SCI_FIFO 0x00
#define SCI_SCCTL0 0x04
#define SCI_SCCTL1 0x05
#define SCI_SCINTEN01 0x06
#define SCI_SCINT01 0x08
#define SCI_SCSTAT 0x0A
#define SCI_SCBMR 0x0B
#define SCI_SCCLK_CNT0 0x0C
#define SCI_SCCTL3 0x0D
#define SCI_SCETU 0x0E
#define SCI_SCRXLEN 0x10
#define SCI_SCTXLEN 0x12
#define SCI_SCCWT 0x14
#define SCI_SCEGT 0x16
#define SCI_SCBWT 0x18
#define SCI_WINDOW_SIZE 4096

/* SCINT01 / SCINTEN01 bits */
#define SCI_INT_PARITY_STAT 0x0200
#define SCI_INT_BLOCK_STAT 0x1000
#define SCI_INT_RX_END 0x4000
#define SCI_INT_RX_THRESHOLD 0x0080
#define SCI_INT_TX_THRESHOLD 0x0040
#define SCI_INT_TX_END 0x0008
#define SCI_INT_FIRST_BYTE 0x0004
#define SCI_INT_CARD_DETECT 0x0100
/* Interrupts while receiving: every bit the handler acts on in that state. */
#define SCI_INTEN_RX 0xCD94
#define SCI_INTEN_TX 0xA118

/* SCSTAT: receive FIFO byte count in bits 2-6. */
#define SCI_STAT_BUSY 0x80
#define SCI_STAT_COUNT(s) (((s) >> 2) & 0x1F)
#define SCI_STAT_DETECT 0x02
#define SCI_STAT_TX_HALF 0x01
#define SCI_FIFO_SIZE 32
#define SCI_TX_CHUNK 16

/* The DCR of the interrupt controller's status. */
#define SCI_UIC_SR 0x40

/* Bound of every spin on a chip bit, in time-base ticks (10 ms at 63 MHz). */
#define SCI_SPIN_TICKS 630000ul
/* Longest sleep of a read or write, in jiffies. */
#define SCI_WAIT_JIFFIES 15000

#define SCI_STATE_START 0
#define SCI_STATE_DEACTIVATED 1
#define SCI_STATE_RX 2
#define SCI_STATE_TX 3

struct sci_drv_modes {
  unsigned int detect_polarity;
  unsigned int vcc_polarity;
  unsigned int emv_check;
};

struct sci_cb {
  unsigned char *base;
  unsigned int uic_bit;
  unsigned int irq;
  volatile unsigned char *fifo, *scctl0, *scctl1, *scstat, *scbmr, *scclk_cnt0, *scctl3, *scegt;
  volatile unsigned short *scinten01, *scint01, *scetu, *scrxlen, *sctxlen, *sccwt;
  volatile unsigned int *scbwt;

  int state;
  int rc;         /* result code of the last transfer */
  int error;      /* an error was seen and not yet reported */
  int waiting;    /* a reader or writer sleeps on wq */
  int read_any;   /* the sleeping read ends at the first byte */
  int first_byte; /* the first byte of an answer has arrived */
  wait_queue_head_t wq;

  unsigned char buffer[SCI_BUFFER_SIZE];
  unsigned int rd, wr;
  const unsigned char *tx; /* bytes still to send, tx_left of them */
  unsigned int tx_left;
  int tx_done; /* the transmission a writer sleeps on has ended, with tx_rc */
  int tx_rc;
  unsigned char wbuf[SCI_BUFFER_SIZE];
  unsigned char rbuf[SCI_BUFFER_SIZE];

  unsigned int emv2000;
  unsigned int reserved;
  unsigned int activation;
  unsigned int rw_mode;
  struct sci_parameters para;
  unsigned int divider;

  int open_count;
  int card_event;
  int awaited; /* bytes a sleeping read still waits for, -1 for none */
};

extern struct sci_cb sci_cb[SCI_UNITS];
extern struct sci_drv_modes sci_drv_modes;
extern int sci_started;

/* sci_atom: register access, each followed by a barrier */
unsigned int sci_atom_in8(volatile unsigned char *reg);
void sci_atom_out8(volatile unsigned char *reg, unsigned int v);
void sci_atom_set8(volatile unsigned char *reg, unsigned int bits);
void sci_atom_clr8(volatile unsigned char *reg, unsigned int bits);
unsigned int sci_atom_in16(volatile unsigned short *reg);
void sci_atom_out16(volatile unsigned short *reg, unsigned int v);
unsigned int sci_atom_in32(volatile unsigned int *reg);
void sci_atom_out32(volatile unsigned int *reg, unsigned int v);
void sci_atom_map_regs(struct sci_cb *cb);
void sci_atom_init_regs(struct sci_cb *cb);
void sci_atom_clear_uic(struct sci_cb *cb);
int sci_atom_card_present(struct sci_cb *cb);
int sci_atom_card_activated(struct sci_cb *cb);
int sci_atom_wait_clear(volatile unsigned char *reg, unsigned int bit);
void sci_atom_delay(unsigned long ticks);
void sci_dump_regs(struct sci_cb *cb);

/* sci_osi: parameters and modes */
int sci_osi_set_para(struct sci_cb *cb, const struct sci_parameters *p);
int sci_osi_set_modes(unsigned int unit, const struct sci_modes *m);
int sci_osi_get_modes(unsigned int unit, struct sci_modes *m);
int sci_osi_set_parameters(unsigned int unit, const struct sci_parameters *p);
int sci_osi_get_parameters(unsigned int unit, struct sci_parameters *p);
int sci_osi_clock_start(unsigned int unit);
int sci_osi_clock_stop(unsigned int unit);
int sci_osi_is_card_present(unsigned int unit);
int sci_osi_is_card_activated(unsigned int unit);

/* sci_osd: the units' life, transfers and interrupts */
int sci_osd_init(unsigned int detect_p, unsigned int vcc_p);
void sci_osd_uninit(void);
int sci_osd_reset(unsigned int unit);
int sci_osd_deactivate(unsigned int unit);
int sci_osd_read(unsigned int unit, unsigned char *buffer, unsigned int count, unsigned int *got, unsigned int mode);
int sci_osd_write(unsigned int unit, const unsigned char *buffer, unsigned int count, unsigned int mode);

#endif
