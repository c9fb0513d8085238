#include "server/regsvc/probe_queue.h"

#include <algorithm>
#include <cmath>

#include "server/regsvc/regsvc_limits.h"

namespace zelsms {

using regsvc_limits::kMaxAskers;
using regsvc_limits::kMaxPendingProbes;
using regsvc_limits::kMaxPendingProbesPerSource;
using regsvc_limits::kMaxProbeUses;

double ProbeQueue::Use::at(std::uint32_t now_ms) const {
  return ms * std::exp2(-static_cast<double>(now_ms - stamp) / regsvc_limits::kProbeUseHalfLifeMs);
}

template <class Key>
void ProbeQueue::charge(std::map<Key, Use>& uses, const Key& key, std::uint32_t ms, std::uint32_t now_ms) {
  Use& use = uses[key];
  // At least 1 ms: a quick probe is still one.
  use.ms = use.at(now_ms) + std::max<std::uint32_t>(ms, 1);
  use.stamp = now_ms;
  std::erase_if(uses, [&](const auto& u) { return u.second.at(now_ms) < 1.0; });
  if (uses.size() <= kMaxProbeUses) return;
  auto lightest = uses.end();
  for (auto it = uses.begin(); it != uses.end(); ++it) {
    if (it->first != key && (lightest == uses.end() || it->second.at(now_ms) < lightest->second.at(now_ms))) {
      lightest = it;
    }
  }
  uses.erase(lightest);
}

void ProbeQueue::note_ask(const Mac& mac) {
  auto [it, added] = askers_.try_emplace(mac);
  Asker& asker = it->second;
  if (added) {
    recent_.push_front(mac);
    asker.recent = recent_.begin();
    if (askers_.size() > kMaxAskers) {  // the one whose last ask is oldest is forgotten
      askers_.erase(recent_.back());
      recent_.pop_back();
    }
  } else {
    recent_.splice(recent_.begin(), recent_, asker.recent);
  }
  if (asker.asks < 2 && ++asker.asks == 2) asker.turn = turns_++;
}

std::optional<std::uint64_t> ProbeQueue::turn_of(const IdRequest& r) const {
  auto it = askers_.find(r.request.mac);
  if (it == askers_.end() || it->second.asks < 2) return std::nullopt;
  return it->second.turn;
}

double ProbeQueue::use_of(const IdRequest& r, std::uint32_t now_ms) const {
  double use = 0;
  if (auto it = by_source_.find(r.src); it != by_source_.end()) use = it->second.at(now_ms);
  if (auto it = by_mac_.find(r.request.mac); it != by_mac_.end()) use = std::max(use, it->second.at(now_ms));
  return use;
}

std::size_t ProbeQueue::from_source(std::uint32_t src) const {
  auto n = std::count_if(queue_.begin(), queue_.end(), [&](const Waiting& w) { return w.request.src == src; });
  return static_cast<std::size_t>(n) + (probing_ && probing_->src == src ? 1 : 0);
}

ProbeQueue::Admit ProbeQueue::push(const IdRequest& request, std::uint32_t now_ms) {
  note_ask(request.request.mac);
  auto same_mac = [&](const IdRequest& r) { return r.request.mac == request.request.mac; };
  if ((probing_ && same_mac(*probing_)) ||
      std::any_of(queue_.begin(), queue_.end(), [&](const Waiting& w) { return same_mac(w.request); })) {
    return Admit::kSameMac;
  }
  const auto turn = turn_of(request);
  const std::size_t mine = from_source(request.src);
  // Sources cost nothing to invent: a MAC asking again keeps its place whatever its own.
  if (!turn && mine >= kMaxPendingProbesPerSource) return Admit::kSourceFull;

  if (queue_.size() + (probing_ ? 1 : 0) >= kMaxPendingProbes) {
    // Room is made by a first ask if one waits: the heaviest user's (the most probe time,
    // then the most requests here, then the newest request). Else by the latest turn.
    struct Weight {
      double use;
      std::size_t waiting;
      std::uint64_t order;
      auto operator<=>(const Weight&) const = default;
    };
    auto weight = [&](const Waiting& w) {
      return Weight{use_of(w.request, now_ms), from_source(w.request.src), w.order};
    };
    auto victim = queue_.end();
    std::optional<Weight> heaviest;
    std::optional<std::uint64_t> latest;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (const auto t = turn_of(it->request)) {
        if (!heaviest && (!latest || *t > *latest)) {
          victim = it;
          latest = t;
        }
      } else if (const Weight w = weight(*it); !heaviest || *heaviest < w) {
        victim = it;
        heaviest = w;
      }
    }
    if (victim == queue_.end()) return Admit::kFull;
    bool before = false;
    if (turn) {
      before = heaviest || *turn < *latest;
    } else if (heaviest) {
      const double use = use_of(request, now_ms);
      // A source with fewer requests here by two takes one of the same weight.
      before = use < heaviest->use || (use == heaviest->use && mine + 1 < heaviest->waiting);
    }
    if (!before) return Admit::kFull;
    queue_.erase(victim);
  }
  queue_.push_back({request, arrivals_++});
  return Admit::kQueued;
}

std::optional<IdRequest> ProbeQueue::next(std::uint32_t now_ms) {
  if (probing_ || queue_.empty()) return std::nullopt;
  auto best = queue_.end();
  // MACs that asked again first, in their turns.
  std::optional<std::uint64_t> best_turn;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (const auto t = turn_of(it->request); t && (!best_turn || *t < *best_turn)) {
      best = it;
      best_turn = t;
    }
  }
  if (best == queue_.end()) {
    // Of first asks, only the first waiting request of each source competes, so a source's
    // requests go in their order, one per round with the others; ties go to the earlier
    // arrival.
    double best_use = 0;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      const std::uint32_t src = it->request.src;
      if (std::any_of(queue_.begin(), it, [&](const Waiting& w) { return w.request.src == src; })) continue;
      const double use = use_of(it->request, now_ms);
      if (best == queue_.end() || use < best_use) {
        best = it;
        best_use = use;
      }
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
  charge(by_source_, probing_->src, took, now_ms);
  charge(by_mac_, Mac(probing_->request.mac), took, now_ms);
  // Probed: its next ask is a first ask again, charged with this probe, and the one after
  // puts it behind those that asked again meanwhile.
  if (auto it = askers_.find(probing_->request.mac); it != askers_.end()) it->second.asks = 0;
  probing_.reset();
}

}  // namespace zelsms
