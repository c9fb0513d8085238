/* Parameter and mode checks of the smart-card interface. */
#define __NO_VERSION__
#include <linux/module.h>
#include <os/os-interrupt.h>

#include "sci_prv.h"

/* Clock fed to the divider; the card clock is SCI_CHIP_CLOCK / (2 * divider). */
#define SCI_CHIP_CLOCK 63000000u

/* Shared guard: SCI_ERROR_DRIVER_NOT_STARTED takes precedence over SCI_ERROR_PARAMETER. */
static int sci_osi_unit_ok(unsigned int unit)
{
  if (!sci_started)
    return SCI_ERROR_DRIVER_NOT_STARTED;
  if (unit >= SCI_UNITS)
    return SCI_ERROR_PARAMETER;
  return 0;
}

static int sci_osi_check_para(const struct sci_parameters *p)
{
  if (p->T > 1 || p->f < 1000000 || p->f > 31500000 || p->ETU < 8 || p->ETU > 4095 || p->WWT < 12 ||
      p->CWT < 12 || p->CWT > 65535 || p->BWT < 971 || p->EGT > 255 || p->clock_stop > 1 || p->check < 1 ||
      p->check > 2 || p->class_ == 2)
    return SCI_ERROR_PARAMETER;
  return 0;
}

/* Writes each field that changed into the unit; the caller has checked them. */
int sci_osi_set_para(struct sci_cb *cb, const struct sci_parameters *p)
{
  /* Only changed fields touch registers, and cur mirrors what the unit holds. T is handled first,
     so the WWT and BWT branches below know which of the two SCBWT holds. */
  struct sci_parameters *cur = &cb->para;
  unsigned long flags = os_enter_critical_section();
  unsigned int n;
  int rc = 0;

  if (p->T != cur->T) {
    if (p->T == 1) {
      sci_atom_set8(cb->scctl1, 0x41);
      sci_atom_set8(cb->scbmr, 0x08);
    } else {
      sci_atom_clr8(cb->scctl1, 0x41);
      sci_atom_clr8(cb->scbmr, 0x08);
    }
    cur->T = p->T;
    /* SCBWT holds WWT in T=0 and BWT in T=1: it follows the protocol. */
    sci_atom_out32(cb->scbwt, p->T == 1 ? p->BWT : p->WWT);
  }
  /* Rounds up, so the card clock never exceeds f. For example, 5,000,000 Hz gives 72,999,999 /
     10,000,000 = 7, and the stored f becomes 63,000,000 / 14 = 4,500,000. The range of f allows
     divisors from 1 to 32. */
  n = (SCI_CHIP_CLOCK + 2 * p->f - 1) / (2 * p->f);
  if (n != cb->divider) {
    /* On a busy timeout, the old divider and f stay. The remaining fields are still applied, and
       the timeout is returned. */
    rc = sci_atom_wait_clear(cb->scstat, SCI_STAT_BUSY);
    if (rc == 0) {
      sci_atom_out8(cb->scclk_cnt0, n);
      cb->divider = n;
      cur->f = SCI_CHIP_CLOCK / (2 * n);
    }
  }
  if (p->ETU != cur->ETU) {
    sci_atom_out16(cb->scetu, p->ETU);
    cur->ETU = p->ETU;
  }
  if (p->WWT != cur->WWT) {
    if (cur->T == 0)
      sci_atom_out32(cb->scbwt, p->WWT);
    cur->WWT = p->WWT;
  }
  if (p->CWT != cur->CWT) {
    sci_atom_out16(cb->sccwt, p->CWT);
    cur->CWT = p->CWT;
  }
  if (p->BWT != cur->BWT) {
    if (cur->T == 1)
      sci_atom_out32(cb->scbwt, p->BWT);
    cur->BWT = p->BWT;
  }
  if (p->EGT != cur->EGT) {
    sci_atom_out8(cb->scegt, p->EGT);
    cur->EGT = p->EGT;
  }
  cur->clock_stop = p->clock_stop;
  if (p->check != cur->check) {
    if (p->check == 2)
      sci_atom_set8(cb->scctl1, 0x80);
    else
      sci_atom_clr8(cb->scctl1, 0x80);
    cur->check = p->check;
  }
  cur->class_ = p->class_;
  cur->P = p->P;
  cur->I = p->I;
  os_leave_critical_section(flags);
  return rc;
}

int sci_osi_set_modes(unsigned int unit, const struct sci_modes *m)
{
  struct sci_cb *cb;
  int rc = sci_osi_unit_ok(unit);

  if (rc)
    return rc;
  cb = &sci_cb[unit];
  /* Each valid word is stored even when another is refused. */
  if (m->emv2000 == 0 || (m->emv2000 == 1 && sci_drv_modes.emv_check == 1))
    cb->emv2000 = m->emv2000;
  else
    rc = SCI_ERROR_PARAMETER;
  /* reserved is checked but never stored; get_modes reports cb->reserved, which init zeroes. */
  if (m->reserved != 0)
    rc = SCI_ERROR_PARAMETER;
  if (m->activation <= 1)
    cb->activation = m->activation;
  else
    rc = SCI_ERROR_PARAMETER;
  if (m->rw_mode <= 3)
    cb->rw_mode = m->rw_mode;
  else
    rc = SCI_ERROR_PARAMETER;
  return rc;
}

int sci_osi_get_modes(unsigned int unit, struct sci_modes *m)
{
  int rc = sci_osi_unit_ok(unit);

  if (rc)
    return rc;
  m->emv2000 = sci_cb[unit].emv2000;
  m->reserved = sci_cb[unit].reserved;
  m->activation = sci_cb[unit].activation;
  m->rw_mode = sci_cb[unit].rw_mode;
  return 0;
}

int sci_osi_set_parameters(unsigned int unit, const struct sci_parameters *p)
{
  int rc = sci_osi_unit_ok(unit);

  if (rc)
    return rc;
  /* Parameters change only on an activated card. */
  if (!sci_atom_card_activated(&sci_cb[unit]))
    return SCI_ERROR_CARD_NOT_ACTIVATED;
  if ((rc = sci_osi_check_para(p)) != 0)
    return rc;
  return sci_osi_set_para(&sci_cb[unit], p);
}

int sci_osi_get_parameters(unsigned int unit, struct sci_parameters *p)
{
  int rc = sci_osi_unit_ok(unit);

  if (rc)
    return rc;
  *p = sci_cb[unit].para;
  return 0;
}

int sci_osi_clock_start(unsigned int unit)
{
  int rc = sci_osi_unit_ok(unit);
  unsigned long flags;

  if (rc)
    return rc;
  flags = os_enter_critical_section();
  sci_atom_set8(sci_cb[unit].scctl0, 0x20);
  os_leave_critical_section(flags);
  return 0;
}

int sci_osi_clock_stop(unsigned int unit)
{
  struct sci_cb *cb;
  unsigned long flags;
  int rc = sci_osi_unit_ok(unit);

  if (rc)
    return rc;
  cb = &sci_cb[unit];
  /* Level 0 refuses. Otherwise the level selects SCCTL3 bit 0x08 before the clock bit 0x20 of
     SCCTL0 is cleared. */
  if (cb->para.clock_stop == 0)
    return SCI_ERROR_CLOCK_STOP;
  flags = os_enter_critical_section();
  if (cb->para.clock_stop == 1)
    sci_atom_clr8(cb->scctl3, 0x08);
  else
    sci_atom_set8(cb->scctl3, 0x08);
  sci_atom_clr8(cb->scctl0, 0x20);
  os_leave_critical_section(flags);
  return 0;
}

int sci_osi_is_card_present(unsigned int unit)
{
  int rc = sci_osi_unit_ok(unit);

  /* Returns 1 or 0, or a negative code from the guard. */
  return rc ? rc : sci_atom_card_present(&sci_cb[unit]);
}

int sci_osi_is_card_activated(unsigned int unit)
{
  int rc = sci_osi_unit_ok(unit);

  return rc ? rc : sci_atom_card_activated(&sci_cb[unit]);
}
