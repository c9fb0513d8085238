#pragma once
// The ID requests that wait for the one probing thread, and the order in which they are
// probed. A probe takes seconds, and source addresses and MACs cost a sender nothing.
//
// A MAC that has asked again since its last probe (it is remembered among the last
// kMaxAskers MACs to ask) goes ahead of every MAC asking for the first time, and a full
// queue makes room for it by dropping a first ask. Those that asked again go in the order
// in which they did; once probed, a MAC starts over. A flood of MACs that each ask once
// thus never holds back a box that keeps asking; a sender that keeps MACs asking holds it
// back one probe for each of them that asked again before it did.
//
// First asks share what is left by probe time: each source address and each MAC is
// charged the time its probes took, fading by half every kProbeUseHalfLifeMs. The request
// whose source and MAC used least goes next, and a full queue makes room for it by
// dropping a heavier user's newest request. A request whose source and MAC have not been
// probed lately waits, among first asks, for at most the first request of each other such
// source that was waiting before it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>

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

  // Takes the request unless its MAC is waiting or being probed already, or, for a first
  // ask, its source has kMaxPendingProbesPerSource there, or the queue is full of requests
  // that go before it. Every call counts as an ask of its MAC. now_ms: the tick count.
  Admit push(const IdRequest& request, std::uint32_t now_ms);
  // The request to probe now; it counts as waiting until done(). Nothing when none waits
  // or one is being probed.
  std::optional<IdRequest> next(std::uint32_t now_ms);
  // The probe given by next() has ended: its time is charged to its source and MAC, and
  // the MAC asks anew.
  void done(std::uint32_t now_ms);
  // Requests not yet given to the prober.
  bool has_waiting() const { return !queue_.empty(); }

 private:
  using Mac = std::array<std::uint8_t, 6>;
  // Probe time used, in ms, fading by half every kProbeUseHalfLifeMs.
  struct Use {
    double ms = 0;
    std::uint32_t stamp = 0;
    double at(std::uint32_t now_ms) const;
  };
  struct Waiting {
    IdRequest request;
    std::uint64_t order;  // arrival
  };

  // A MAC that asked lately.
  struct Asker {
    std::uint8_t asks = 0;   // since its last probe, counted up to 2
    std::uint64_t turn = 0;  // its place among those that asked again
    std::list<Mac>::iterator recent;
  };

  void note_ask(const Mac& mac);
  // Set when the request's MAC asked again since its last probe: its place.
  std::optional<std::uint64_t> turn_of(const IdRequest& r) const;
  double use_of(const IdRequest& r, std::uint32_t now_ms) const;
  std::size_t from_source(std::uint32_t src) const;
  template <class Key>
  static void charge(std::map<Key, Use>& uses, const Key& key, std::uint32_t ms, std::uint32_t now_ms);

  std::deque<Waiting> queue_;  // arrival order
  std::optional<IdRequest> probing_;
  std::uint32_t started_ = 0;  // of the probe
  std::uint64_t arrivals_ = 0;
  std::map<std::uint32_t, Use> by_source_;
  std::map<Mac, Use> by_mac_;
  std::map<Mac, Asker> askers_;  // at most kMaxAskers
  std::list<Mac> recent_;        // the askers, the latest first
  std::uint64_t turns_ = 0;
};

}  // namespace zelsms
