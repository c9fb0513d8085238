/*
 * Holds ID requests waiting to be probed, with one probe at a time. push records the ask in
 * AskMemory and admits a new MAC, evicting a worse-ranked request when the source's share or the
 * queue is full. next makes the best-ranked request the one being probed, and done, which must
 * come before the next next, charges its time to decaying per-source and per-MAC usage that later
 * ranks read.
 */
#include "server/regsvc/probe_queue.h"

#include <algorithm>
#include <cmath>

#include "server/regsvc/regsvc_limits.h"

namespace zelsms {

using regsvc_limits::kMaxPendingProbes;
using regsvc_limits::kMaxPendingProbesPerSource;
using regsvc_limits::kMaxProbeUses;

double ProbeQueue::Use::at(std::uint32_t now_ms) const {
  // Halves every kProbeUseHalfLifeMs: 100 ms charged reads 50 one half-life later, and the
  // unsigned difference stays right across tick wrap.
  return ms * std::exp2(-static_cast<double>(now_ms - stamp) / regsvc_limits::kProbeUseHalfLifeMs);
}

ProbeQueue::ProbeQueue(const qbx::base::SipKey& key) : asks_(regsvc_limits::kAskSlots, key) {}

template <class Key>
void ProbeQueue::charge(std::map<Key, Use>& uses, const Key& key, std::uint32_t ms, std::uint32_t now_ms) {
  Use& use = uses[key];
  // At least 1 ms: a quick probe is still one.
  use.ms = use.at(now_ms) + std::max<std::uint32_t>(ms, 1);
  use.stamp = now_ms;
  // Decayed entries under 1 ms are dropped on each charge, which keeps the maps from growing with
  // stale keys.
  std::erase_if(uses, [&](const auto& u) { return u.second.at(now_ms) < 1.0; });
  if (uses.size() <= kMaxProbeUses) return;
  // Still over the cap: the lightest entry other than the key just charged is dropped, so a fresh
  // charge is never lost.
  auto lightest = uses.end();
  for (auto it = uses.begin(); it != uses.end(); ++it) {
    if (it->first != key && (lightest == uses.end() || it->second.at(now_ms) < lightest->second.at(now_ms))) {
      lightest = it;
    }
  }
  uses.erase(lightest);
}

template <class Key>
double ProbeQueue::use_of(const std::map<Key, Use>& uses, const Key& key, std::uint32_t now_ms) {
  auto it = uses.find(key);
  return it == uses.end() ? 0 : it->second.at(now_ms);
}

// The request being probed counts toward its source's share as well as the waiting ones.
std::size_t ProbeQueue::from_source(std::uint32_t src) const {
  auto n = std::count_if(queue_.begin(), queue_.end(), [&](const Waiting& w) { return w.request.src == src; });
  return static_cast<std::size_t>(n) + (probing_ && probing_->src == src ? 1 : 0);
}

ProbeQueue::Rank ProbeQueue::rank(const IdRequest& r, const Asked& asked, std::uint64_t order,
                                  std::uint32_t now_ms, std::size_t source_here) const {
  const double mac = use_of(by_mac_, r.request.mac, now_ms);
  // Built from, in order: whether the MAC still bears charged probe time, whether it is a first
  // ask, whether it has kept asking for less than kKeptAskingMs, the heavier of source and MAC
  // usage, the source's count here, minus the time kept asking, and arrival order.
  return Rank{mac >= 1.0,
              !asked.again,
              asked.again && asked.for_ms < regsvc_limits::kKeptAskingMs,
              std::max(use_of(by_source_, r.src, now_ms), mac),
              source_here,
              -static_cast<std::int64_t>(asked.for_ms),
              order};
}

ProbeQueue::Admit ProbeQueue::push(const IdRequest& request, std::uint32_t now_ms) {
  const AskMemory::Ask ask = asks_.ask(request.request.mac, now_ms);
  // for_ms is how long the MAC has kept asking; it is 0 when AskMemory knows no earlier tick.
  const Asked asked{ask.again, now_ms - ask.since};
  auto same_mac = [&](const IdRequest& r) { return r.request.mac == request.request.mac; };
  if (probing_ && same_mac(*probing_)) return Admit::kSameMac;
  if (auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Waiting& w) { return same_mac(w.request); });
      it != queue_.end()) {
    // A repeat only refreshes how the waiting request has asked; it keeps its arrival order.
    it->asked = asked;
    return Admit::kSameMac;
  }

  // Room is made by the last-ranked request of the source when it has its share, else of
  // the whole queue when it is full; among equals, of the source with most here.
  const std::size_t mine = from_source(request.src);
  const bool source_full = mine >= kMaxPendingProbesPerSource;
  if (source_full || queue_.size() + (probing_ ? 1 : 0) >= kMaxPendingProbes) {
    auto victim = queue_.end();
    std::optional<Rank> last;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (source_full && it->request.src != request.src) continue;
      const Rank r = rank(it->request, it->asked, it->order, now_ms, source_full ? 0 : from_source(it->request.src));
      if (!last || *last < r) {
        victim = it;
        last = r;
      }
    }
    // Counted among its source's requests as if taken: of equal rank, it finds no room.
    const Rank mine_rank = rank(request, asked, arrivals_, now_ms, source_full ? 0 : mine + 1);
    if (victim == queue_.end() || !(mine_rank < *last)) return source_full ? Admit::kSourceFull : Admit::kFull;
    queue_.erase(victim);
  }
  queue_.push_back({request, arrivals_++, asked});
  return Admit::kQueued;
}

std::optional<IdRequest> ProbeQueue::next(std::uint32_t now_ms) {
  // Nothing is handed out while a probe runs; done ends it.
  if (probing_ || queue_.empty()) return std::nullopt;
  auto best = queue_.begin();
  Rank best_rank = rank(best->request, best->asked, best->order, now_ms, 0);
  for (auto it = std::next(queue_.begin()); it != queue_.end(); ++it) {
    if (const Rank r = rank(it->request, it->asked, it->order, now_ms, 0); r < best_rank) {
      best = it;
      best_rank = r;
    }
  }
  probing_ = best->request;
  started_ = now_ms;
  queue_.erase(best);
  return probing_;
}

void ProbeQueue::done(std::uint32_t now_ms) {
  if (!probing_) return;
  const std::uint32_t took = now_ms - started_;
  // 0.0.0.0 is every box that has no address yet: charging it would put them all behind
  // any sender that invents addresses.
  if (probing_->src != 0) charge(by_source_, probing_->src, took, now_ms);
  charge(by_mac_, Mac(probing_->request.mac), took, now_ms);
  // The MAC keeps asking from now on, so its time spent waiting for this probe no longer counts.
  asks_.restart(probing_->request.mac, now_ms);
  probing_.reset();
}

}  // namespace zelsms
