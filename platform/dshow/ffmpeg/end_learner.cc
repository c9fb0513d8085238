/*
 * Sits between the demux thread and the pins: each packet goes in through take() and leaves
 * through the release callback, so the learner owns it in between. take() moves a shared read
 * frontier and each watched stream's last read end. learn_ends() then finds streams that have been
 * quiet for kEndMargin and either resumes them with a read-ahead packet or ends them.
 * release_ready() lets held packets go, strictly in their order of arrival. begin() must start
 * each segment before take(), and finish() closes it.
 */
#include "platform/dshow/ffmpeg/end_learner.h"

#include <algorithm>
#include <utility>

namespace qbx::dshow::av {
namespace {

using Time = EndLearner::Time;

// a - b >= by, for any two times a file may give.
bool ahead_by(Time a, Time b, Time by) {
  // If the difference overflows, the sign of a against b decides: a far-positive gap counts as
  // ahead, a far-negative one does not.
  Time d = 0;
  if (__builtin_sub_overflow(a, b, &d)) return a > b;
  return d >= by;
}

}  // namespace

EndLearner::EndLearner(std::function<void(AVPacket*)> release, std::function<void(int)> end)
    : release_(std::move(release)), end_(std::move(end)) {}

EndLearner::~EndLearner() { drop_held(); }

void EndLearner::drop_held() {
  for (Held& h : held_) av_packet_free(&h.packet);
  held_.clear();
  held_bytes_ = 0;
}

void EndLearner::begin(const std::vector<bool>& watched, Time from) {
  // Packets still held from an earlier segment are freed, not released.
  drop_held();
  frontier_ = from;
  tracks_.assign(watched.size(), Track{});
  for (size_t i = 0; i < watched.size(); ++i) {
    Track& t = tracks_[i];
    t.watched = watched[i];
    // From the start of the data a track stays unseen, so it cannot be judged quiet before its
    // first packet.
    if (from == kNoTime) continue;
    // From a position, each stream counts as having been there: one that ended before
    // it never comes.
    t.seen = true;
    t.read_end = from;
    t.frontier_then = from;
  }
}

bool EndLearner::holds(int stream, Time start) const {
  if (start == kNoTime) return false;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const Track& t = tracks_[i];
    // Another stream is held for while its data may still come before this start. Example: audio
    // was last read to 10 s, so a video packet at 12 s is held until audio resumes or ends.
    if (int(i) != stream && t.watched && t.seen && !t.ended && t.read_end != kNoTime && t.read_end < start)
      return true;
  }
  return false;
}

void EndLearner::take(AVPacket* packet, int stream, Time start, Time stop) {
  // A stream out of range counts as unwatched and moves no times.
  const bool watched = stream >= 0 && size_t(stream) < tracks_.size() && tracks_[size_t(stream)].watched;
  if (watched) {
    Track& t = tracks_[size_t(stream)];
    if (start != kNoTime) {
      // A stream's own time leaping on by the margin is a new time line (a recording's
      // clock jump), not the others falling silent: they are reckoned from it afresh.
      if (t.read_end != kNoTime && ahead_by(start, t.read_end, kEndMargin)) {
        // Example: this stream last ended at 20 s and now starts at 80 s. The frontier jumps to 80
        // s, and every other live track's gap is reckoned from 80 s rather than ended at once.
        frontier_ = start;
        for (Track& other : tracks_)
          if (&other != &t && other.seen && !other.ended) other.frontier_then = start;
      }
      Time most = 0;
      // The frontier never goes back, and it moves by at most kMostStep per packet: from 10 s, a
      // packet at 30 s moves it to 11 s. The step is uncapped only where the addition would
      // overflow.
      if (frontier_ == kNoTime)
        frontier_ = start;
      else if (__builtin_add_overflow(frontier_, kMostStep, &most))
        frontier_ = std::max(frontier_, start);
      else
        frontier_ = std::max(frontier_, std::min(start, most));
      const Time end = stop != kNoTime ? std::max(start, stop) : start;
      t.read_end = t.read_end == kNoTime ? end : std::max(t.read_end, end);
    }
    t.seen = true;
    t.frontier_then = frontier_;
  }
  // While anything is held, even a free packet queues behind it to keep the order.
  if (held_.empty() && (!watched || !holds(stream, start))) {
    release_(packet);
  } else {
    // A negative packet size counts as 0 bytes.
    held_bytes_ += size_t(std::max(packet->size, 0));
    held_.push_back({packet, stream, start});
  }
  learn_ends();
  release_ready();
}

void EndLearner::learn_ends() {
  if (frontier_ == kNoTime) return;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const Track& t = tracks_[i];
    if (!t.watched || !t.seen || t.ended) continue;
    Time last = t.frontier_then;
    if (t.read_end != kNoTime) last = last == kNoTime ? t.read_end : std::max(last, t.read_end);
    // Quiet means the frontier is kEndMargin past the later of its last read end and the frontier
    // when it last came: read end 20 s, frontier 25 s.
    if (last == kNoTime || !ahead_by(frontier_, last, kEndMargin)) continue;
    AVPacket* packet = nullptr;
    Time start = kNoTime, stop = kNoTime;
    const Ahead ahead = look_ ? look_(int(i), &packet, &start, &stop) : Ahead::kEnded;
    // The tracks after this one are checked on a later take().
    if (ahead == Ahead::kUnknown) return;  // a stop: nothing more is asked
    if (ahead == Ahead::kFound && packet)
      resume(i, packet, start, stop);
    else
      end_track(i);
  }
}

void EndLearner::resume(size_t stream, AVPacket* packet, Time start, Time stop) {
  Track& t = tracks_[stream];
  release_own(stream);
  release_(packet);
  // Its gap is measured from where the others are now: a packet without times waits out
  // another margin.
  t.frontier_then = frontier_;
  if (start != kNoTime) {
    const Time end = stop != kNoTime ? std::max(start, stop) : start;
    t.read_end = t.read_end == kNoTime ? end : std::max(t.read_end, end);
  }
  release_ready();
}

void EndLearner::release_own(size_t stream) {
  // Held behind another stream's packets: they go first, in their order.
  for (auto h = held_.begin(); h != held_.end();) {
    if (h->stream != int(stream)) {
      ++h;
      continue;
    }
    AVPacket* packet = h->packet;
    held_bytes_ -= std::min(held_bytes_, size_t(std::max(packet->size, 0)));
    h = held_.erase(h);
    release_(packet);
  }
}

void EndLearner::end_track(size_t stream) {
  Track& t = tracks_[stream];
  t.ended = true;
  // Without any timed packet, the learnt end is the frontier at its last packet.
  t.learnt = t.read_end != kNoTime ? t.read_end : t.frontier_then;
  release_own(stream);
  end_(int(stream));
  release_ready();
}

void EndLearner::release_ready() {
  while (!held_.empty()) {
    const Held& h = held_.front();
    // Past 4096 packets or 64 MiB the front goes on even if held. Only the front is tested, so a
    // free packet waits behind a held one.
    const bool within = held_.size() <= kHoldPackets && held_bytes_ <= kHoldBytes;
    if (within && holds(h.stream, h.start)) break;
    AVPacket* packet = h.packet;
    held_bytes_ -= std::min(held_bytes_, size_t(std::max(packet->size, 0)));
    held_.pop_front();
    release_(packet);
  }
}

void EndLearner::ended(int stream) {
  if (stream < 0 || size_t(stream) >= tracks_.size()) return;
  const Track& t = tracks_[size_t(stream)];
  // Unwatched or already ended streams are ignored.
  if (t.watched && !t.ended) end_track(size_t(stream));
}

void EndLearner::finish() {
  for (;;) {
    Track* next = nullptr;
    for (Track& t : tracks_)
      if (t.watched && t.seen && !t.ended && t.read_end != kNoTime && (!next || t.read_end < next->read_end)) next = &t;
    if (!next) break;
    end_track(size_t(next - tracks_.data()));
  }
  while (!held_.empty()) {
    AVPacket* packet = held_.front().packet;
    held_.pop_front();
    release_(packet);
  }
  held_bytes_ = 0;
}

EndLearner::Time EndLearner::learnt_end(int stream) const {
  // kNoTime for a stream out of range or one not yet ended.
  if (stream < 0 || size_t(stream) >= tracks_.size()) return kNoTime;
  return tracks_[size_t(stream)].learnt;
}

}  // namespace qbx::dshow::av
