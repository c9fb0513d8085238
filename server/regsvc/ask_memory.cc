#include "server/regsvc/ask_memory.h"

#include <cassert>

#include "server/regsvc/regsvc_limits.h"

namespace zelsms {
namespace {

// Stamps are odd, so that 0 means none: now, or a millisecond after.
std::uint32_t stamp_of(std::uint32_t now_ms) { return now_ms | 1; }

bool recent(std::uint32_t stamp, std::uint32_t now_ms) {
  return stamp != 0 && now_ms - stamp + 1 <= regsvc_limits::kAskMemoryMs;
}

}  // namespace

AskMemory::AskMemory(std::size_t slots, const qbx::base::SipKey& key) : slots_(slots), key_(key) {
  // Each of a MAC's two slots is taken from 16 bits of its hash.
  assert(slots > 0 && slots <= 0x10000 && (slots & (slots - 1)) == 0 && "a power of two up to 2^16");
}

AskMemory::Place AskMemory::place(const Mac& mac) const {
  const std::uint64_t h = qbx::base::siphash24(key_, mac);
  const std::size_t mask = slots_.size() - 1;
  return {static_cast<std::size_t>(h) & mask, static_cast<std::size_t>(h >> 16) & mask,
          static_cast<std::uint32_t>(h >> 32) | 1};
}

AskMemory::Slot* AskMemory::held_by(const Place& p, std::uint32_t now_ms) {
  for (std::size_t i : {p.first, p.second}) {
    Slot& s = slots_[i];
    if (s.tag == p.tag && recent(s.held, now_ms)) return &s;
  }
  return nullptr;
}

AskMemory::Ask AskMemory::ask(const Mac& mac, std::uint32_t now_ms) {
  const Place p = place(mac);
  Slot& a = slots_[p.first];
  Slot& b = slots_[p.second];
  Ask result;
  result.again = recent(a.stamp, now_ms) && recent(b.stamp, now_ms);
  result.since = now_ms;
  a.stamp = b.stamp = stamp_of(now_ms);
  Slot* mine = held_by(p, now_ms);
  if (!mine) {
    // The first of its two slots that nobody holds; none when both are held.
    for (Slot* s : {&a, &b}) {
      if (!recent(s->held, now_ms)) {
        *s = {s->stamp, p.tag, now_ms, 0};
        mine = s;
        break;
      }
    }
  }
  if (mine) {
    mine->held = stamp_of(now_ms);
    result.since = mine->since;
  }
  return result;
}

void AskMemory::restart(const Mac& mac, std::uint32_t now_ms) {
  if (Slot* mine = held_by(place(mac), now_ms)) mine->since = now_ms;
}

}  // namespace zelsms
