/* Register access of the smart-card interface units. */
#define __NO_VERSION__
#include <linux/module.h>
#include <linux/kernel.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/time.h>

#include "sci_prv.h"

/* Returns the byte register widened to unsigned int, with an I/O barrier after the read so that
   later register accesses cannot be reordered ahead of it. */
unsigned int sci_atom_in8(volatile unsigned char *reg)
{
  unsigned int v = (unsigned int)in_8(reg);

  iobarrier_rw();
  return v;
}

/* Only the low byte of v reaches the register. The barrier after it makes the write land before
   any later access to the unit. */
void sci_atom_out8(volatile unsigned char *reg, unsigned int v)
{
  out_8(reg, (int)v);
  iobarrier_rw();
}

/* Read-modify-write in two separate accesses: bits outside the mask keep the value just read. */
void sci_atom_set8(volatile unsigned char *reg, unsigned int bits)
{
  sci_atom_out8(reg, sci_atom_in8(reg) | bits);
}

void sci_atom_clr8(volatile unsigned char *reg, unsigned int bits)
{
  sci_atom_out8(reg, sci_atom_in8(reg) & ~bits);
}

/* 16-bit registers are accessed big-endian, with the same trailing barrier as the byte accessors. */
unsigned int sci_atom_in16(volatile unsigned short *reg)
{
  unsigned int v = (unsigned int)in_be16(reg);

  iobarrier_rw();
  return v;
}

void sci_atom_out16(volatile unsigned short *reg, unsigned int v)
{
  out_be16(reg, (int)v);
  iobarrier_rw();
}

/* The 32-bit accessors serve SCBWT and the four-byte FIFO transfers. The first FIFO byte sits in
   bits 31..24. */
unsigned int sci_atom_in32(volatile unsigned int *reg)
{
  unsigned int v = in_be32(reg);

  iobarrier_rw();
  return v;
}

void sci_atom_out32(volatile unsigned int *reg, unsigned int v)
{
  out_be32(reg, (int)v);
  iobarrier_rw();
}

/* Points every register field of cb at cb->base plus its fixed offset, cast to the register's
   access width. It must run after base is mapped and before any other call here that takes cb. */
void sci_atom_map_regs(struct sci_cb *cb)
{
  unsigned char *b = cb->base;

  cb->fifo = b + SCI_FIFO;
  cb->scctl0 = b + SCI_SCCTL0;
  cb->scctl1 = b + SCI_SCCTL1;
  cb->scinten01 = (volatile unsigned short *)(b + SCI_SCINTEN01);
  cb->scint01 = (volatile unsigned short *)(b + SCI_SCINT01);
  cb->scstat = b + SCI_SCSTAT;
  cb->scbmr = b + SCI_SCBMR;
  cb->scclk_cnt0 = b + SCI_SCCLK_CNT0;
  cb->scctl3 = b + SCI_SCCTL3;
  cb->scetu = (volatile unsigned short *)(b + SCI_SCETU);
  cb->scrxlen = (volatile unsigned short *)(b + SCI_SCRXLEN);
  cb->sctxlen = (volatile unsigned short *)(b + SCI_SCTXLEN);
  cb->sccwt = (volatile unsigned short *)(b + SCI_SCCWT);
  cb->scegt = b + SCI_SCEGT;
  cb->scbwt = (volatile unsigned int *)(b + SCI_SCBWT);
}

/* Writes the UIC status back with this unit's bit cleared and every other bit as it was read, so
   the other unit's pending bit is kept. */
void sci_atom_clear_uic(struct sci_cb *cb)
{
  mtdcr(SCI_UIC_SR, mfdcr(SCI_UIC_SR) & ~cb->uic_bit);
}

/* Order matters here: interrupts are disabled, pending statuses are acknowledged in SCINT01 and
   the UIC, and only then is card detect enabled, so a stale status cannot fire the moment it is
   enabled. SCCTL3 starts from 0x04 and then gets the two polarity bits from the module parameters. */
void sci_atom_init_regs(struct sci_cb *cb)
{
  sci_atom_out8(cb->scctl3, 0x04);
  if (sci_drv_modes.vcc_polarity == 1)
    sci_atom_set8(cb->scctl3, 0x10);
  else
    sci_atom_clr8(cb->scctl3, 0x10);
  if (sci_drv_modes.detect_polarity == 1)
    sci_atom_set8(cb->scctl3, 0x20);
  else
    sci_atom_clr8(cb->scctl3, 0x20);
  sci_atom_out8(cb->scctl0, sci_drv_modes.vcc_polarity == 1 ? 0x08 : 0x48);
  sci_atom_out8(cb->scctl1, 0);
  sci_atom_out16(cb->scinten01, 0);
  /* Acknowledges every pending status except the two lowest bits. */
  sci_atom_out16(cb->scint01, 0xFFFC);
  sci_atom_clear_uic(cb);
  sci_atom_out16(cb->scinten01, SCI_INT_CARD_DETECT);
  sci_atom_out8(cb->scbmr, 0x04);
  sci_atom_out16(cb->scrxlen, 0x01FF);
  sci_atom_out16(cb->sctxlen, 0);
}

/* With detect polarity 1, the status detect bit must be set for a card to count as present; with
   polarity 0 it must be clear. Each call reads both registers afresh. */
int sci_atom_card_present(struct sci_cb *cb)
{
  int polarity = (sci_atom_in8(cb->scctl3) & 0x20) != 0;
  int detect = (sci_atom_in8(cb->scstat) & SCI_STAT_DETECT) != 0;

  return polarity == detect;
}

/* Both sides must agree: the software state is RX or TX, and bit 0x10 of SCCTL0 is set. A unit in
   START or DEACTIVATED is never reported as activated. */
int sci_atom_card_activated(struct sci_cb *cb)
{
  return (cb->state == SCI_STATE_RX || cb->state == SCI_STATE_TX) && (sci_atom_in8(cb->scctl0) & 0x10);
}

/* Waits for the chip to clear a bit; a bit that stays set gives up after a bounded time. */
int sci_atom_wait_clear(volatile unsigned char *reg, unsigned int bit)
{
  /* The unsigned difference stays correct across one wrap of the time-base word. */
  unsigned long start = get_tbl();

  while (sci_atom_in8(reg) & bit)
    if (get_tbl() - start > SCI_SPIN_TICKS)
      return SCI_ERROR_TIMEOUT;
  return 0;
}

/* Spins without sleeping, so it holds the CPU for the whole time, including inside the critical
   sections that call it. */
void sci_atom_delay(unsigned long ticks)
{
  unsigned long start = get_tbl();

  while (get_tbl() - start < ticks)
    ;
}

/* Prints the registers in map order; the field width of each matches its access size. */
void sci_dump_regs(struct sci_cb *cb)
{
  printk("SCCTL0     = 0x%02x\n", sci_atom_in8(cb->scctl0));
  printk("SCCTL1     = 0x%02x\n", sci_atom_in8(cb->scctl1));
  printk("SCINTEN01  = 0x%04x\n", sci_atom_in16(cb->scinten01));
  printk("SCINT01    = 0x%04x\n", sci_atom_in16(cb->scint01));
  printk("SCSTAT     = 0x%02x\n", sci_atom_in8(cb->scstat));
  printk("SCBMR      = 0x%02x\n", sci_atom_in8(cb->scbmr));
  printk("SCCLK_CNT0 = 0x%02x\n", sci_atom_in8(cb->scclk_cnt0));
  printk("SCCTL3     = 0x%02x\n", sci_atom_in8(cb->scctl3));
  printk("SCETU      = 0x%04x\n", sci_atom_in16(cb->scetu));
  printk("SCRXLEN    = 0x%04x\n", sci_atom_in16(cb->scrxlen));
  printk("SCTXLEN    = 0x%04x\n", sci_atom_in16(cb->sctxlen));
  printk("SCCWT      = 0x%04x\n", sci_atom_in16(cb->sccwt));
  printk("SCEGT      = 0x%02x\n", sci_atom_in8(cb->scegt));
  printk("SCBWT      = 0x%08x\n", sci_atom_in32(cb->scbwt));
}
