#pragma once
// Which MACs asked lately, remembered by time in a table of fixed size: a MAC that asks
// again within kAskMemoryMs is known to have asked, however many others asked meanwhile,
// and one that keeps asking is known to have done so since a given tick.
//
// A MAC hashes to two of the table's slots and a 31-bit tag, with a key drawn per table:
// a sender cannot choose MACs that land on a given box's slots. Every ask stamps both
// slots; a MAC asked before when both bear a stamp of the last kAskMemoryMs. Others stamp
// them too, so a first ask may count as asked before: that gives its sender nothing it
// could not have by asking twice. A MAC also holds one of its two slots, tagged with it,
// while it keeps asking (each ask within kAskMemoryMs of its last); the slot keeps the
// tick from which it did. A MAC whose two slots are held by others is known to keep
// asking only once one is free again; another MAC with the same tag in a slot it holds
// (one in 2^31) would share its tick.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/siphash.h"

namespace zelsms {

class AskMemory {
 public:
  using Mac = std::array<std::uint8_t, 6>;
  struct Ask {
    bool again = false;        // it asked within kAskMemoryMs before this ask
    std::uint32_t since = 0;   // the tick from which it has kept asking; now when not known
  };

  // slots: a power of two, at most 2^16.
  AskMemory(std::size_t slots, const qbx::base::SipKey& key);
  Ask ask(const Mac& mac, std::uint32_t now_ms);
  // It keeps asking from now on (it was just probed).
  void restart(const Mac& mac, std::uint32_t now_ms);

 private:
  struct Slot {
    std::uint32_t stamp = 0;  // of the last ask of any MAC here; 0: none
    std::uint32_t tag = 0;    // of the MAC that holds it; 0: none
    std::uint32_t since = 0;  // from which that MAC has kept asking
    std::uint32_t held = 0;   // its last ask
  };
  struct Place {
    std::size_t first, second;
    std::uint32_t tag;
  };
  Place place(const Mac& mac) const;
  Slot* held_by(const Place& p, std::uint32_t now_ms);

  std::vector<Slot> slots_;
  qbx::base::SipKey key_;
};

}  // namespace zelsms
