#pragma once
// The ID requests that wait for the one probing thread, and the order in which they are
// probed. A probe takes seconds, and source addresses and MACs cost a sender nothing.
//
// Who asked is remembered by time, not by count (AskMemory): a box that asks every few
// seconds is known to ask again whatever the rate of other MACs, and since when it has
// kept asking. Each request ranks by, in turn:
// 1. whether its MAC was probed lately (its probe time, fading by half every
//    kProbeUseHalfLifeMs, is still charged): one answered lately goes after every MAC
//    that was not;
// 2. whether its MAC asked before, within kAskMemoryMs (a repeater), or asks for the
//    first time: repeaters go first;
// 3. of repeaters, whether it has kept asking for kKeptAskingMs: a box that keeps asking
//    goes ahead of MACs that ask once or twice in a burst, whatever their sources;
// 4. the probe time charged to its source address or MAC, the least first: a host that
//    keeps many MACs asking pays for each probe of them. 0.0.0.0, from which boxes
//    without an address ask, names no host and is never charged;
// 5. of repeaters, the time it has kept asking, the longest first; then arrival. A probed
//    MAC starts that time over.
// A source holds at most kMaxPendingProbesPerSource requests (waiting or being probed);
// one more from it takes the place of the last-ranked of them if it ranks before it. A
// full queue makes room in the same way for a request that ranks before its last (among
// equals, the last of the source with most requests here).
// The bounds this gives a box are beside the limits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "platform/base/siphash.h"
#include "server/regsvc/ask_memory.h"
#include "server/regsvc/bootp_record.h"

namespace zelsms {

// One ID request as received, with what answering it needs.
struct IdRequest {
  std::array<std::uint8_t, bootp::kSizeOnServerPort> bytes{};
  std::size_t size = 0;
  std::uint16_t port = 0;   // the local port it came to
  std::uint32_t local = 0;  // the local address it came to
  std::uint32_t src = 0;
  bootp::Request request;
};

class ProbeQueue {
 public:
  enum class Admit { kQueued, kSameMac, kSourceFull, kFull };

  // key: of the ask memory's hash; a random one unless a test needs it fixed.
  explicit ProbeQueue(const qbx::base::SipKey& key = qbx::base::random_sip_key());
  // Takes the request unless its MAC is waiting or being probed already (the waiting
  // request then ranks as this ask says), or its source or the whole queue is full of
  // requests that rank before it. Every call counts as an ask of its MAC. now_ms: the
  // tick count.
  Admit push(const IdRequest& request, std::uint32_t now_ms);
  // The request to probe now; it counts as waiting until done(). Nothing when none waits
  // or one is being probed.
  std::optional<IdRequest> next(std::uint32_t now_ms);
  // The probe given by next() has ended: its time is charged to its source and MAC, and
  // the MAC's time of asking starts over.
  void done(std::uint32_t now_ms);
  // Requests not yet given to the prober.
  bool has_waiting() const { return !queue_.empty(); }

 private:
  using Mac = AskMemory::Mac;
  // Probe time used, in ms, fading by half every kProbeUseHalfLifeMs.
  struct Use {
    double ms = 0;
    std::uint32_t stamp = 0;
    double at(std::uint32_t now_ms) const;
  };
  // What its MAC's latest ask told.
  struct Asked {
    bool again = false;        // a repeater
    std::uint32_t for_ms = 0;  // how long it had kept asking by then
  };
  struct Waiting {
    IdRequest request;
    std::uint64_t order;  // arrival
    Asked asked;
  };
  // Smaller goes first; see above.
  struct Rank {
    bool probed_lately;
    bool first_ask;
    bool not_kept_asking;     // a repeater that has asked for less than kKeptAskingMs
    double use;
    std::size_t source_here;  // its source's requests here, when choosing one to drop
    std::int64_t asked_ms;    // negated: the longest first
    std::uint64_t order;
    auto operator<=>(const Rank&) const = default;
  };

  Rank rank(const IdRequest& r, const Asked& asked, std::uint64_t order, std::uint32_t now_ms,
            std::size_t source_here) const;
  template <class Key>
  static double use_of(const std::map<Key, Use>& uses, const Key& key, std::uint32_t now_ms);
  std::size_t from_source(std::uint32_t src) const;
  template <class Key>
  static void charge(std::map<Key, Use>& uses, const Key& key, std::uint32_t ms, std::uint32_t now_ms);

  AskMemory asks_;
  std::deque<Waiting> queue_;  // arrival order
  std::optional<IdRequest> probing_;
  std::uint32_t started_ = 0;  // of the probe
  std::uint64_t arrivals_ = 0;
  std::map<std::uint32_t, Use> by_source_;
  std::map<Mac, Use> by_mac_;
};

}  // namespace zelsms
