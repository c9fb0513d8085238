// The chip's two smart-card interface units and the card in each slot (see sim.h for the
// behaviour the chip leaves open).
#include <algorithm>
#include <cstdio>

#include "box.h"

namespace boxsim {
namespace {

// Register offsets inside a unit's window.
enum : unsigned {
  kFifo = 0x00, kCtl0 = 0x04, kCtl1 = 0x05, kIntEn = 0x06, kInt = 0x08, kStat = 0x0A, kBmr = 0x0B,
  kClk = 0x0C, kCtl3 = 0x0D, kEtu = 0x0E, kRxLen = 0x10, kTxLen = 0x12, kCwt = 0x14, kEgt = 0x16,
  kBwt = 0x18,
};
// Depth of both FIFOs; half of it, 16, is the transmit threshold.
constexpr size_t kFifoSize = 32;
constexpr uint32_t kUicBit[SIM_SCI_UNITS] = {0x00800000, 0x00008000};

// Required access width per offset; 0 means no width passes, and the FIFO at offset 0 is handled
// separately at widths 1 and 4.
int width_of(unsigned offset) {
  switch (offset) {
    case kIntEn: case kInt: case kEtu: case kRxLen: case kTxLen: case kCwt: return 2;
    case kBwt: return 4;
    case kCtl0: case kCtl1: case kStat: case kBmr: case kClk: case kCtl3: case kEgt: return 1;
    default: return 0;
  }
}

// Latched bits plus two level bits computed on each call: 0x0040 while transmit holds fewer than
// 16 bytes, and 0x0080 while receive holds at least 1 byte, or 16 when bmr bit 0x08 is set.
uint16_t status(SciUnit &u) {
  uint16_t level = u.tx.size() < kFifoSize / 2 ? 0x0040 : 0;
  if (u.rx.size() >= ((u.bmr & 0x08) ? 16u : 1u)) level |= 0x0080;
  return u.intst | level;
}

// Moves the card's pending output into the receive FIFO while there is room. The first byte into
// an empty FIFO after a reset latches 0x0004 once, and draining the line with line_end set latches
// 0x4000. A 40-byte answer moves 32 bytes now and the rest as bytes are popped.
void feed(SciUnit &u) {
  while (u.card && u.rx.size() < kFifoSize && !u.line.empty()) {
    if (u.rx.empty() && u.first_armed) {
      u.intst |= 0x0004;
      u.first_armed = false;
    }
    u.rx.push_back(u.line.front());
    u.line.pop_front();
    if (u.line.empty() && u.line_end) {
      u.intst |= 0x4000;
      u.line_end = false;
    }
  }
}

// Queued answers play in order, one per reset or completed transmission.
void next_answer(SciUnit &u) {
  if (!u.card || u.answers.empty()) return;
  auto a = std::move(u.answers.front());
  u.answers.pop_front();
  u.line.insert(u.line.end(), a.bytes.begin(), a.bytes.end());
  u.line_end = a.end;
  feed(u);
}

// Since a reset starts the next answer, the first queued answer serves as the reset answer.
void reset_end(SciUnit &u) {
  u.tx.clear();
  u.rx.clear();
  u.line.clear();
  u.first_armed = true;
  next_answer(u);
}

// True once per start, when the time base has moved at least ticks since it: since 100 with ticks
// 50 fires at 150; SIM_NEVER keeps it pending.
bool elapsed(Box &b, SciUnit &u, sim_sci_bit bit) {
  auto &d = u.delayed[bit];
  if (!d.active || d.ticks == SIM_NEVER || b.tb - d.since < d.ticks) return false;
  d.active = false;
  return true;
}

void start(Box &b, SciUnit &u, sim_sci_bit bit) {
  u.delayed[bit].active = true;
  u.delayed[bit].since = b.tb;
}

// The chip's own progress, judged by the time base.
void advance(Box &b, SciUnit &u) {
  // Delays move only when the driver touches this unit, since advance runs on its accesses.
  if (elapsed(b, u, SIM_SCCTL3_RESET)) {
    u.ctl3 &= ~0x80;
    u.ctl0 |= 0x32;  // powered, clocked, out of reset
    reset_end(u);
  }
  if (elapsed(b, u, SIM_SCCTL3_DEACT)) {
    u.tx.clear();  // a powered-down card takes nothing more
    u.ctl3 &= ~0x40;
    u.ctl0 &= ~0x33;
  }
  if (elapsed(b, u, SIM_SCCTL0_WARM)) {
    u.ctl0 &= ~0x80;
    reset_end(u);
  }
  // Only expires the busy delay; kStat reads the active flag directly.
  elapsed(b, u, SIM_SCSTAT_BUSY);
}

// Without a card, bytes are dropped. Sent bytes go to received for the test, and reaching txlen
// latches 0x0008 and starts the next answer.
void send_tx(SciUnit &u, uint8_t byte) {
  if (!u.card) return;
  u.received.push_back(byte);
  if (++u.tx_sent == u.txlen) {
    u.intst |= 0x0008;
    next_answer(u);
  }
}

// Without hold, bytes leave at once; with hold they queue until sim_sci_hold releases them, and a
// full FIFO drops the byte.
void push_tx(Box &b, SciUnit &u, uint8_t byte) {
  if (!u.tx_hold) {
    send_tx(u, byte);
    return;
  }
  if (u.tx.size() >= kFifoSize) {
    fail(b, "transmit FIFO written while full");
    return;
  }
  u.tx.push_back(byte);
}

// An empty FIFO yields 0; each pop refills from the line.
uint8_t pop_rx(Box &b, SciUnit &u) {
  if (u.rx.empty()) {
    fail(b, "receive FIFO read while empty");
    return 0;
  }
  uint8_t v = u.rx.front();
  u.rx.pop_front();
  feed(u);
  return v;
}

}  // namespace

void sci_reset(Box &b) {
  for (auto &u : b.sci) u = SciUnit{};
  b.sci_log.clear();
}

uint32_t sci_uic_bits(Box &b) {
  uint32_t bits = 0;
  // A unit contributes its bit when any status bit it has enabled is set.
  for (int i = 0; i < SIM_SCI_UNITS; ++i)
    if (status(b.sci[i]) & b.sci[i].inten) bits |= kUicBit[i];
  return bits;
}

std::string sci_describe(Box &b, int unit) {
  SciUnit &u = b.sci[unit];
  char text[96];
  std::snprintf(text, sizeof text, " (SCINT01 %04x, SCINTEN01 %04x, receive FIFO %zu)", status(u), u.inten,
                u.rx.size());
  return text;
}

bool sci_source_enabled(Box &b, int unit) { return b.sci[unit].inten != 0; }

// A 4-byte FIFO read pops four bytes, the first into the top byte. Every read is logged with the
// time base.
uint32_t sci_read(Box &b, int unit, unsigned offset, int width) {
  SciUnit &u = b.sci[unit];
  advance(b, u);
  uint32_t v = 0;
  if (offset == kFifo && (width == 1 || width == 4)) {
    if (width == 4 && u.rx.size() < 4) fail(b, "4-byte receive FIFO read with fewer bytes");
    for (int i = 0; i < width; ++i) v = v << 8 | pop_rx(b, u);
  } else if (width_of(offset) != width) {
    fail(b, "register " + std::to_string(offset) + " read with width " + std::to_string(width));
  } else {
    switch (offset) {
      case kCtl0: v = u.ctl0; break;
      case kCtl1: v = u.ctl1; break;
      case kIntEn: v = u.inten; break;
      case kInt: v = status(u); break;
      case kStat: {
        // Bit 0x20 of ctl3 picks which state reads as present: with it set, a card gives 0x02;
        // with it clear, an empty slot does.
        bool detect = u.card == ((u.ctl3 & 0x20) != 0);
        // Busy, 5 received bytes, detect and 3 queued bytes give 0x80 | 0x14 | 0x02 = 0x96.
        v = (u.delayed[SIM_SCSTAT_BUSY].active ? 0x80 : 0) |
            (std::min<size_t>(u.rx.size(), 31) << 2) | (detect ? 0x02 : 0) |
            (u.tx.size() >= kFifoSize / 2 ? 0x01 : 0);
        break;
      }
      case kBmr: v = u.bmr; break;
      case kClk: v = u.clk; break;
      case kCtl3: v = u.ctl3; break;
      case kEtu: v = u.etu; break;
      case kRxLen: v = u.rxlen; break;
      case kTxLen: v = u.txlen; break;
      case kCwt: v = u.cwt; break;
      case kEgt: v = u.egt; break;
      case kBwt: v = u.bwt; break;
    }
  }
  b.sci_log.push_back({'r', unit, offset, v, b.tb});
  return v;
}

void sci_write(Box &b, int unit, unsigned offset, int width, uint32_t v) {
  SciUnit &u = b.sci[unit];
  advance(b, u);
  // Logged before any check, so rejected writes appear too; 4-byte FIFO writes send the top byte
  // first.
  b.sci_log.push_back({'w', unit, offset, v, b.tb});
  if (offset == kFifo && (width == 1 || width == 4)) {
    for (int i = width - 1; i >= 0; --i) push_tx(b, u, static_cast<uint8_t>(v >> (8 * i)));
    return;
  }
  if (width_of(offset) != width) {
    fail(b, "register " + std::to_string(offset) + " written with width " + std::to_string(width));
    return;
  }
  switch (offset) {
    case kCtl0: {
      // 0x80 belongs to the chip once set; 0x02 rising releases the card's reset line.
      if (u.delayed[SIM_SCCTL0_WARM].active) v |= 0x80;
      else if (v & 0x80) start(b, u, SIM_SCCTL0_WARM);
      // Taken from the old value, so writing 0x02 again while it is set does not reset the card a
      // second time.
      bool release = (v & 0x02) && !(u.ctl0 & 0x02);
      u.ctl0 = static_cast<uint8_t>(v);
      if (release) reset_end(u);
      break;
    }
    case kCtl1: u.ctl1 = static_cast<uint8_t>(v); break;
    case kIntEn: u.inten = static_cast<uint16_t>(v); break;
    // Writing 1 clears a latched bit; the level bits are recomputed and stay unaffected.
    case kInt: u.intst &= static_cast<uint16_t>(~v); break;
    case kStat: break;
    case kBmr: u.bmr = static_cast<uint8_t>(v); break;
    case kClk:
      if (u.delayed[SIM_SCSTAT_BUSY].active) fail(b, "clock divider written while SCSTAT 0x80 is set");
      u.clk = static_cast<uint8_t>(v);
      // Each divider write restarts the busy delay.
      start(b, u, SIM_SCSTAT_BUSY);
      break;
    case kCtl3:
      // Bits 0x80 and 0x40 start reset and deactivation and read back set until their delays
      // elapse.
      if (u.delayed[SIM_SCCTL3_RESET].active) v |= 0x80;
      else if (v & 0x80) start(b, u, SIM_SCCTL3_RESET);
      if (u.delayed[SIM_SCCTL3_DEACT].active) v |= 0x40;
      else if (v & 0x40) start(b, u, SIM_SCCTL3_DEACT);
      u.ctl3 = static_cast<uint8_t>(v);
      break;
    case kEtu: u.etu = static_cast<uint16_t>(v); break;
    case kRxLen: u.rxlen = static_cast<uint16_t>(v); break;
    case kTxLen:
      u.txlen = static_cast<uint16_t>(v);
      // Rewriting the length restarts the count toward completion.
      u.tx_sent = 0;
      break;
    case kCwt: u.cwt = static_cast<uint16_t>(v); break;
    case kEgt: u.egt = static_cast<uint8_t>(v); break;
    case kBwt: u.bwt = v; break;
  }
}

}  // namespace boxsim

using namespace boxsim;

extern "C" {

void sim_sci_delay(int unit, enum sim_sci_bit bit, uint32_t ticks) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.sci[unit].delayed[bit].ticks = ticks;
}

void sim_sci_insert(int unit) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  // Insertion and removal both latch 0x0100.
  b.sci[unit].card = true;
  b.sci[unit].intst |= 0x0100;
  device_event(lock);
}

void sim_sci_remove(int unit) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  SciUnit &u = b.sci[unit];
  // The receive FIFO is kept, so the driver can still read bytes that already arrived.
  u.card = false;
  u.tx.clear();
  u.line.clear();
  u.line_end = false;
  u.ctl0 &= ~0x32;
  u.intst |= 0x0100;
  device_event(lock);
}

// Answers wait until a reset or a completed transmission starts them.
void sim_sci_answer(int unit, const unsigned char *bytes, size_t n, int end) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.sci[unit].answers.push_back({std::vector<uint8_t>(bytes, bytes + n), end != 0});
}

void sim_sci_send(int unit, const unsigned char *bytes, size_t n, int end) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  SciUnit &u = b.sci[unit];
  // Unsolicited bytes; without a card they stay on the line until one is inserted and fed.
  u.line.insert(u.line.end(), bytes, bytes + n);
  u.line_end = end != 0;
  feed(u);
  device_event(lock);
}

void sim_sci_hold(int unit, int hold) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  SciUnit &u = b.sci[unit];
  u.tx_hold = hold != 0;
  // Releasing hold sends queued bytes in order, which may complete txlen and start the next
  // answer.
  if (!u.tx_hold) {
    while (!u.tx.empty()) {
      send_tx(u, u.tx.front());
      u.tx.pop_front();
    }
  }
  device_event(lock);
}

void sim_sci_raise(int unit, uint16_t bits) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  b.sci[unit].intst |= bits & ~0x00C0;  // the threshold bits follow the FIFOs
  device_event(lock);
}

// Returns the full count even when fewer bytes fit.
size_t sim_sci_received(int unit, unsigned char *out, size_t max) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  auto &r = b.sci[unit].received;
  std::copy_n(r.begin(), std::min(max, r.size()), out);
  return r.size();
}

// Test-side read without advancing, logging or FIFO effects; the FIFO and kStat read as 0.
uint32_t sim_sci_reg(int unit, unsigned int offset) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  SciUnit &u = b.sci[unit];
  switch (offset) {
    case kCtl0: return u.ctl0;
    case kCtl1: return u.ctl1;
    case kIntEn: return u.inten;
    case kInt: return status(u);
    case kBmr: return u.bmr;
    case kClk: return u.clk;
    case kCtl3: return u.ctl3;
    case kEtu: return u.etu;
    case kRxLen: return u.rxlen;
    case kTxLen: return u.txlen;
    case kCwt: return u.cwt;
    case kEgt: return u.egt;
    case kBwt: return u.bwt;
    default: return 0;
  }
}

size_t sim_sci_log(struct sim_sci_access *out, size_t max) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  size_t n = std::min(max, b.sci_log.size());
  std::copy_n(b.sci_log.begin(), n, out);
  return b.sci_log.size();
}

void sim_sci_log_clear(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.sci_log.clear();
}

}  // extern "C"
