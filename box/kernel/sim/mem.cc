// Windows of the chip's physical address space and the register accessors.
#include "asm/io.h"

#include <cstdlib>
#include <cstring>

#include "box.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under either compiler's AddressSanitizer detection; without it POISON and UNPOISON only
// evaluate their arguments.
#define BOXSIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOXSIM_ASAN 1
#endif
#endif
#ifdef BOXSIM_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace boxsim {
namespace {

// Bytes poisoned on each side of every window, so a stray access just outside a mapping is
// reported by the sanitizer.
constexpr unsigned long kGuard = 4096;
// Physical bases of the two units' register windows, each kSciSize bytes long.
constexpr unsigned long kSciPhys[SIM_SCI_UNITS] = {0x40020000ul, 0x40070000ul};
constexpr unsigned long kSciSize = 0x1000;

// Result of an address lookup: mem is used only for XRAM, unit and offset only for a card unit.
struct Target {
  enum { kNone, kXram, kSci } kind = kNone;
  int unit = 0;
  unsigned offset = 0;
  unsigned char *mem = nullptr;
};

// All width bytes must lie inside one mapping and inside XRAM or one unit's window, so a 2-byte
// access at the last byte finds nothing; phys 0x40070008 gives unit 1, offset 8.
Target find(Box &b, const volatile void *addr, int width) {
  auto *p = const_cast<unsigned char *>(static_cast<const volatile unsigned char *>(addr));
  for (auto &m : b.mappings) {
    if (p < m.base || p + width > m.base + m.size) continue;
    unsigned long phys = m.phys + static_cast<unsigned long>(p - m.base);
    if (phys >= SIM_XRAM_PHYS && phys + width <= SIM_XRAM_PHYS + SIM_XRAM_SIZE) return {Target::kXram, 0, 0, p};
    for (int u = 0; u < SIM_SCI_UNITS; ++u)
      if (phys >= kSciPhys[u] && phys + width <= kSciPhys[u] + kSciSize)
        return {Target::kSci, u, static_cast<unsigned>(phys - kSciPhys[u]), nullptr};
  }
  return {};
}

void unmap(Box::Mapping &m) {
  // The block spans the window plus both guards, as ioremap allocated it.
  UNPOISON(m.block, m.size + 2 * kGuard);
  std::free(m.block);
}

// XRAM is plain memory; unit registers need __iobarrier between accesses, since barrier_due is set
// by each access and checked at the next. Outside every window the read records a failure and
// returns 0. Delivery afterwards lets an interrupt raised by the access run before the caller
// continues.
uint32_t read_reg(const volatile void *addr, int width) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "register read");
  Target t = find(b, addr, width);
  uint32_t v = 0;
  if (t.kind == Target::kXram) {
    // Bytes 12 34 read at width 2 give 0x1234.
    for (int i = 0; i < width; ++i) v = v << 8 | t.mem[i];  // the box is big-endian
  } else if (t.kind == Target::kSci) {
    if (b.barrier_due) fail(b, "register access without a barrier before it");
    b.barrier_due = true;
    v = sci_read(b, t.unit, t.offset, width);
  } else {
    fail(b, "register read outside every window");
  }
  deliver(lock);
  return v;
}

void write_reg(volatile void *addr, int width, uint32_t v) {
  Box &b = box();
  std::unique_lock lock(b.mu);
  check_cpu(b, "register write");
  Target t = find(b, addr, width);
  if (t.kind == Target::kXram) {
    // Stores from the last byte back, so 0x1234 puts 12 in mem[0] and 34 in mem[1].
    for (int i = width - 1; i >= 0; --i, v >>= 8) t.mem[i] = static_cast<unsigned char>(v);
  } else if (t.kind == Target::kSci) {
    if (b.barrier_due) fail(b, "register access without a barrier before it");
    b.barrier_due = true;
    sci_write(b, t.unit, t.offset, width, v);
  } else {
    fail(b, "register write outside every window");
  }
  deliver(lock);
}

}  // namespace

void mem_reset(Box &b) {
  for (auto &m : b.mappings) unmap(m);
  b.mappings.clear();
}

}  // namespace boxsim

using namespace boxsim;

extern "C" {

// Accepts only the exact base of XRAM or of a unit with a size up to that window; any other
// address or a zero size gives null. The injected fault is keyed by address and checked first.
// calloc makes XRAM start zeroed.
void *ioremap(unsigned long address, unsigned long size) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "ioremap");
  if (injected(b, SIM_FAULT_IOREMAP, address)) return nullptr;
  bool known = address == SIM_XRAM_PHYS && size <= SIM_XRAM_SIZE;
  for (unsigned long phys : kSciPhys) known = known || (address == phys && size <= kSciSize);
  if (!known || size == 0) return nullptr;
  auto *block = static_cast<unsigned char *>(std::calloc(1, size + 2 * kGuard));
  if (!block) return nullptr;
  Box::Mapping m{address, size, block, block + kGuard};
  POISON(block, kGuard);
  POISON(m.base + size, kGuard);
  // Registers are reached only through the accessors.
  if (address != SIM_XRAM_PHYS) POISON(m.base, size);
  b.mappings.push_back(m);
  return m.base;
}

// Must be passed the exact base that ioremap returned.
void iounmap(void *addr) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  check_cpu(b, "iounmap");
  for (auto it = b.mappings.begin(); it != b.mappings.end(); ++it)
    if (it->base == addr) {
      unmap(*it);
      b.mappings.erase(it);
      return;
    }
  fail(b, "iounmap of an address never mapped");
}

// Writes are masked to the access width, so out_8 with 0x1FF stores 0xFF.
int in_8(volatile unsigned char *addr) { return static_cast<int>(read_reg(addr, 1)); }
void out_8(volatile unsigned char *addr, int val) { write_reg(addr, 1, static_cast<uint32_t>(val) & 0xFF); }
int in_be16(volatile unsigned short *addr) { return static_cast<int>(read_reg(addr, 2)); }
void out_be16(volatile unsigned short *addr, int val) { write_reg(addr, 2, static_cast<uint32_t>(val) & 0xFFFF); }
unsigned in_be32(volatile unsigned *addr) { return read_reg(addr, 4); }
void out_be32(volatile unsigned *addr, int val) { write_reg(addr, 4, static_cast<uint32_t>(val)); }

// Clears the pending-barrier flag so the next unit access is allowed; it does not check the CPU.
void __iobarrier(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  b.barrier_due = false;
}

// Test-side view of the XRAM window, or null while it is not mapped.
unsigned char *sim_xram(void) {
  Box &b = box();
  std::lock_guard lock(b.mu);
  for (auto &m : b.mappings)
    if (m.phys == SIM_XRAM_PHYS) return m.base;
  return nullptr;
}

}  // extern "C"
