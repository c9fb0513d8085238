#pragma once
// The ID requests that wait for the one probing thread, and the order in which they are
// probed. A probe takes seconds, and source addresses and MACs cost a sender nothing, so
// the queue is shared by probe time: each source address and each MAC is charged the
// time its probes took, fading by half every kProbeUseHalfLifeMs. The request whose
// source and MAC used least goes next, and a full queue makes room for it by dropping a
// heavier user's newest request.
//
// What that guarantees: a request whose source and MAC have not been probed lately waits
// for the probe in progress and, at most, for the first request of each other such
// source that was waiting before it; a source or MAC probed lately never goes ahead of
// it. A sender with a few addresses and endless MACs thus holds a new box back by one
// probe once each of its addresses has had one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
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

  // Takes the request unless its MAC is waiting or being probed already, its source has
  // kMaxPendingProbesPerSource there, or the queue is full of requests no heavier than
  // it. now_ms: the tick count.
  Admit push(const IdRequest& request, std::uint32_t now_ms);
  // The request to probe now; it counts as waiting until done(). Nothing when none waits
  // or one is being probed.
  std::optional<IdRequest> next(std::uint32_t now_ms);
  // The probe given by next() has ended: its time is charged to its source and MAC.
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
};

}  // namespace zelsms
