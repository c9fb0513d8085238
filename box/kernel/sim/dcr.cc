// Device control registers: plain words with an access log, the interrupt controller's
// status (0x40) and the clock (0x310 to 0x319, IRQ 0).
#include "asm/processor.h"

#include <cstdio>

#include "box.h"

namespace boxsim {
namespace {

// Reads of this status word OR in the smart-card units' pending bits and store the result, so a
// unit's bit stays set until a write clears it.
constexpr unsigned kUicStatus = 0x40;
// While 0x310 has the hold bit set, a write to 0x312 is recorded as a failure, but the value is
// still stored.
constexpr unsigned kRtcControl = 0x310, kRtcStatus = 0x311, kRtcTime = 0x312;
constexpr uint32_t kRtcAlarm = 0x20000000, kRtcTick = 0x10000000, kRtcHold = 0x01000000;

}  // namespace

// Empties both the register words and the access log, so later reads start from an empty register
// file.
void dcr_reset(Box &b) {
  b.dcr.clear();
  b.dcr_log.clear();
}

bool irq_asserted(Box &b, unsigned irq) {
  if (irq == 0) return (b.dcr[kRtcStatus] & b.dcr[kRtcControl] & (kRtcAlarm | kRtcTick)) != 0;
  uint32_t bits = sci_uic_bits(b);
  if (irq == 8) return bits & 0x00800000;
  if (irq == 16) return bits & 0x00008000;
  return false;
}

bool irq_source_enabled(Box &b, unsigned irq) {
  if (irq == 0) return (b.dcr[kRtcControl] & (kRtcAlarm | kRtcTick)) != 0;
  if (irq == 8) return sci_source_enabled(b, 0);
  if (irq == 16) return sci_source_enabled(b, 1);
  return false;
}

// Text appended to failure messages; every line other than 0 and 8 is described as unit 1.
std::string irq_describe(Box &b, unsigned irq) {
  char text[64];
  if (irq == 0) {
    std::snprintf(text, sizeof text, " (0x310 %08x, 0x311 %08x)", b.dcr[kRtcControl], b.dcr[kRtcStatus]);
    return text;
  }
  return sci_describe(b, irq == 8 ? 0 : 1);
}

}  // namespace boxsim

using namespace boxsim;

extern "C" {

// Each read is logged with the value returned, and any interrupt now pending is delivered before
// the caller sees the value.
unsigned int __mfdcr(unsigned int dcrn) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "mfdcr");
  uint32_t v = b.dcr[dcrn];
  if (dcrn == kUicStatus) v = b.dcr[dcrn] |= sci_uic_bits(b);
  b.dcr_log.push_back({'r', dcrn, v});
  deliver(lock);
  return v;
}

void __mtdcr(unsigned int dcrn, unsigned int val) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "mtdcr");
  // Logged before the write is applied, so the log holds the value the caller wrote rather than
  // what was stored.
  b.dcr_log.push_back({'w', dcrn, val});
  if (dcrn == kUicStatus) {
    b.dcr[dcrn] = val | sci_uic_bits(b);  // a unit still interrupting stays latched
  } else if (dcrn == kRtcStatus) {
    // For example, writing 0x10000000 drops a latched tick while a latched alarm stays set.
    b.dcr[dcrn] &= ~val;  // acknowledged bits clear
  } else {
    if (dcrn == kRtcTime && (b.dcr[kRtcControl] & kRtcHold))
      fail(b, "clock time written while 0x310 bit 0x01000000 is set");
    b.dcr[dcrn] = val;
  }
  deliver(lock);
}

// Test-side access that bypasses the log, the CPU check and interrupt delivery.
uint32_t sim_dcr(unsigned int dcrn) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  return b.dcr[dcrn];
}

void sim_dcr_set(unsigned int dcrn, uint32_t v) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.dcr[dcrn] = v;
}

// Copies at most max entries but returns the full count, so a caller can tell when its buffer was
// too small.
size_t sim_dcr_log(struct sim_dcr_access *out, size_t max) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  size_t n = std::min(max, b.dcr_log.size());
  for (size_t i = 0; i < n; ++i) out[i] = b.dcr_log[i];
  return b.dcr_log.size();
}

void sim_dcr_log_clear(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.dcr_log.clear();
}

// The time always changes, but a tick is latched only while enabled in 0x310; device_event
// delivers it now if no task holds the CPU.
void sim_rtc_tick(uint32_t time) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  b.dcr[kRtcTime] = time;
  if (b.dcr[kRtcControl] & kRtcTick) b.dcr[kRtcStatus] |= kRtcTick;
  device_event(lock);
}

void sim_rtc_alarm(void) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  if (b.dcr[kRtcControl] & kRtcAlarm) b.dcr[kRtcStatus] |= kRtcAlarm;
  device_event(lock);
}

}  // extern "C"
