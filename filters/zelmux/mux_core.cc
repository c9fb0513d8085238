/*
 * Drives program-stream multiplexing over the video queue, the audio queues and the subtitle
 * store, writing through a pack writer. start waits for enough sequence headers, keeps a copy of
 * the first one, fixes the start time at the first GOP's first picture and trims earlier video and
 * audio; cycle does nothing until then. Each cycle cuts one GOP at the next GOP header and
 * measures its bytes and time span to set mux rate, pacing and SCR. It then writes the stored
 * sequence header, subtitles and the GOP's units, each timed unit followed by the audio frames due
 * by its time. finish drains the rest without pausing and writes the end codes.
 */
#include "filters/zelmux/mux_core.h"

#include <algorithm>
#include <limits>

namespace zelmux {

namespace {

constexpr size_t kPackOverhead = 38;  // pack header and PES headers budgeted per pack
constexpr int kStartLooks = 4, kStartPauseMs = 20;
constexpr int kGopLooks = 26, kGopPauseMs = 40;
constexpr int kAudioLooks = 11, kAudioPauseMs = 20;
constexpr size_t kMinGops = 3;

bool no_pause(int) { return false; }

// The GOP at the head of the queue: where the next GOP begins, and the times of the first
// picture (temporal_reference 0) of each.
struct GopBounds {
  size_t next_gop = 0;
  int64_t t0 = 0, t1 = 0;
};

std::optional<GopBounds> gop_bounds(const VideoStreamQueue& vq) {
  const std::optional<size_t> g1 = vq.first(UnitType::kGopHeader);
  if (!g1) return std::nullopt;
  const std::optional<int64_t> t0 = vq.tref0_time_after(*g1);
  const std::optional<size_t> g2 = vq.next(UnitType::kGopHeader, *g1);
  if (!t0 || !g2) return std::nullopt;
  const std::optional<int64_t> t1 = vq.tref0_time_after(*g2);
  if (!t1) return std::nullopt;
  // g2 counts units from the head, so it is also the number of units in the first GOP.
  return GopBounds{*g2, *t0, *t1};
}

}  // namespace

MuxCore::MuxCore(PackSink& sink, size_t pack_size, int64_t pts_offset)
    : writer_(sink, pack_size), pts_offset_(pts_offset) {}

CycleResult MuxCore::result_of(WriteStatus s) {
  switch (s) {
    case WriteStatus::kOk: return CycleResult::kWritten;
    case WriteStatus::kNoBuffer: return CycleResult::kNoBuffer;
    case WriteStatus::kRefused: break;
  }
  return CycleResult::kRefused;
}

bool MuxCore::start(const MuxSources& sources, const MuxPause& pause, size_t min_sequence_headers) {
  writer_.set_mux_rate(kStartMuxRate);
  writer_.set_scr(0);
  writer_.reset();
  src_ = sources;
  started_ = false;
  if (!src_.video) return false;
  VideoStreamQueue& vq = *src_.video;
  for (int look = 0;; ++look) {
    // At least one sequence header is required even when 0 is asked for. With kStartLooks at 4,
    // the count is checked five times around four 20 ms pauses before start gives up.
    if (vq.count(UnitType::kSequenceHeader) >= std::max<size_t>(min_sequence_headers, 1)) break;
    if (look == kStartLooks || !pause(kStartPauseMs)) return false;
  }
  const std::optional<size_t> first_seq = vq.first(UnitType::kSequenceHeader);
  if (!first_seq) return false;
  sequence_header_ = vq.copy(*first_seq);

  std::vector<int64_t> audio_times;
  // Audio head times are read before the audio is trimmed, and an empty queue contributes 0, which
  // pulls the start time down to 0.
  for (AudioStreamQueue* q : src_.audio) audio_times.push_back(q->front_time().value_or(0));

  size_t u = *first_seq;
  if (std::optional<size_t> gop = vq.first(UnitType::kGopHeader); gop && vq.time_of(*gop)) u = *gop;
  start_time_ = vq.time_of(u).value_or(0);
  if (std::optional<int64_t> t = vq.tref0_time_after(u)) {
    start_time_ = *t;
    vq.set_started();
    vq.remove_before(u);
    // Only the sound before the first picture goes; the rest belongs to the first GOPs.
    for (AudioStreamQueue* q : src_.audio) q->drop_ending_before(start_time_);
    if (src_.subtitles) src_.subtitles->clear();
  } else {
    vq.set_started();
  }
  // Taking the minimum keeps the PTS of those audio heads, time + offset - start_time, at or above
  // the offset.
  for (int64_t t : audio_times) start_time_ = std::min(start_time_, t);
  started_ = true;
  return true;
}

CycleResult MuxCore::cycle(const MuxPause& pause) {
  if (!started_) return CycleResult::kNotReady;
  return run_gop(pause, false);
}

WriteStatus MuxCore::write_subtitles() {
  if (!src_.subtitles) return WriteStatus::kOk;
  for (const std::vector<uint8_t>& e : src_.subtitles->take()) {
    if (WriteStatus s = writer_.write(psfmt::kPrivateStream1, e.data(), e.size()); s != WriteStatus::kOk) return s;
  }
  return WriteStatus::kOk;
}

WriteStatus MuxCore::write_audio_until(int64_t t, size_t* k, int64_t* budget) {
  for (size_t i = 0; i < src_.audio.size(); ++i) {
    AudioStreamQueue& q = *src_.audio[i];
    const uint8_t stream = static_cast<uint8_t>(psfmt::kAudioStream0 + i);
    bool first = true;
    // k is shared across all audio queues, so the frame count measured for the GOP bounds how many
    // frames go out in total.
    while (*k > 0) {
      const AudioFrame* f = q.front();
      if (!f || f->time > t) break;
      std::optional<int64_t> pts;
      // Only the first frame per stream in this call carries a PTS and the audio P-STD fields. For
      // example, start 90000, frame time 92160 and offset 54000 give PTS 56160.
      if (first) pts = f->time + pts_offset_ - start_time_;
      const WriteStatus s =
          writer_.write(stream, f->data.data(), f->data.size(), pts, first ? &psfmt::kAudioPstd : nullptr);
      *budget -= static_cast<int64_t>(f->data.size());
      q.pop_front();
      --*k;
      first = false;
      if (s != WriteStatus::kOk) return s;
    }
  }
  return WriteStatus::kOk;
}

// One video unit from the head of the queue: a timed GOP header or picture with its PTS,
// an untimed unit as it is; a timed sequence header is left out (the stored one opens
// every GOP). *timed tells the caller which case it was.
WriteStatus MuxCore::write_unit(const VideoUnit& v, bool* timed) {
  *timed = v.has_time;
  if (!v.has_time) return writer_.write(psfmt::kVideoStream0, v.data.data(), v.data.size());
  if (v.type == UnitType::kSequenceHeader) return WriteStatus::kOk;
  return writer_.write(psfmt::kVideoStream0, v.data.data(), v.data.size(), v.time + pts_offset_ - start_time_);
}

CycleResult MuxCore::run_gop(const MuxPause& pause, bool draining) {
  VideoStreamQueue& vq = *src_.video;
  if (!sequence_header_) return CycleResult::kNotReady;
  // Keeping kMinGops GOP headers queued leaves a following header in place when the GOP is cut;
  // draining skips this check.
  if (!draining && vq.count(UnitType::kGopHeader) < kMinGops) return CycleResult::kNotReady;

  GopBounds gop;
  for (int look = 1;; ++look) {
    if (std::optional<GopBounds> found = gop_bounds(vq)) {
      gop = *found;
      break;
    }
    // Waits through up to 25 pauses of 40 ms while no GOP with both first-picture times is found.
    if (draining || look == kGopLooks || !pause(kGopPauseMs)) return CycleResult::kNotReady;
  }
  if (!draining) {
    for (AudioStreamQueue* q : src_.audio) {
      for (int look = 1; q->size() == 0; ++look)
        if (look == kAudioLooks || !pause(kAudioPauseMs)) return CycleResult::kNotReady;
    }
  }

  // Budget of this GOP: its video and the sound up to the next GOP's first picture.
  int64_t budget = static_cast<int64_t>(vq.bytes_before(gop.next_gop));
  size_t k = 0;
  for (AudioStreamQueue* q : src_.audio) {
    size_t frames = 0;
    budget += static_cast<int64_t>(q->bytes_until(gop.t1, &frames));
    k += frames;
  }
  // With a zero or backward span, the previous rate and pacing stay in place.
  if (gop.t1 > gop.t0) {
    const uint64_t n = writer_.pack_size();
    const uint64_t b = static_cast<uint64_t>(budget);
    const uint64_t packs = b / (n - kPackOverhead);
    const uint64_t total = b + kPackOverhead * packs;
    const uint64_t span = static_cast<uint64_t>(gop.t1 - gop.t0);
    if (total > 0) {
      // Example: pack size 2048 and a budget of 100000 give 49 packs and 101862 bytes. Over 45000
      // ticks (0.5 s), that is 101862 * 90000 / 45000 * 8 = 1629792 bit/s, raised to 1792771, and
      // 2048 * 45000 / 101862 = 904 ticks per pack.
      writer_.set_mux_rate(total * 90000 / span * 8 * 110 / 100);  // 10 % above the measured rate
      writer_.set_ticks_per_pack(static_cast<int64_t>(n * span / total));
    }
  }
  writer_.set_scr(gop.t0 - start_time_);

  if (WriteStatus s = writer_.write(psfmt::kVideoStream0, sequence_header_->data.data(),
                                    sequence_header_->data.size(), std::nullopt, &psfmt::kVideoPstd);
      s != WriteStatus::kOk)
    return result_of(s);
  if (WriteStatus s = write_subtitles(); s != WriteStatus::kOk) return result_of(s);

  for (size_t left = gop.next_gop; left > 0; --left) {
    const VideoUnit* v = vq.front();
    if (!v) return CycleResult::kWritten;  // ran empty: the pack stays open
    bool timed = false;
    WriteStatus s = write_unit(*v, &timed);
    const int64_t t = v->time;
    budget -= static_cast<int64_t>(v->data.size());
    vq.pop_front();
    // After a timed unit, the audio due by its time follows; after an untimed unit, any waiting
    // subtitles are written.
    if (s == WriteStatus::kOk) s = timed ? write_audio_until(t, &k, &budget) : write_subtitles();
    if (s != WriteStatus::kOk) return result_of(s);
    // Once the written bytes exceed the measured budget, the rest of the GOP's units stay queued
    // for the next cycle.
    if (budget < 0) break;
  }
  return result_of(writer_.close_pack());
}

WriteStatus MuxCore::finish() {
  if (!started_) return WriteStatus::kOk;
  VideoStreamQueue& vq = *src_.video;
  vq.flush();
  const MuxPause pause = no_pause;
  for (;;) {
    // Draining writes whole GOPs without waiting until no GOP bounded by two headers remains.
    const CycleResult r = run_gop(pause, true);
    if (r == CycleResult::kNoBuffer) return WriteStatus::kNoBuffer;
    if (r == CycleResult::kRefused) return WriteStatus::kRefused;
    if (r == CycleResult::kNotReady) break;
  }
  // The last GOP and whatever else is left, in time order as in a cycle.
  size_t k = std::numeric_limits<size_t>::max();
  // k at the largest size_t lifts the frame limit; the budget here is only counted down.
  int64_t budget = 0;
  if (vq.size() > 0 && sequence_header_) {
    if (std::optional<size_t> g1 = vq.first(UnitType::kGopHeader))
      if (std::optional<int64_t> t0 = vq.tref0_time_after(*g1)) writer_.set_scr(*t0 - start_time_);
    if (WriteStatus s = writer_.write(psfmt::kVideoStream0, sequence_header_->data.data(),
                                      sequence_header_->data.size(), std::nullopt, &psfmt::kVideoPstd);
        s != WriteStatus::kOk)
      return s;
    if (WriteStatus s = write_subtitles(); s != WriteStatus::kOk) return s;
    while (const VideoUnit* v = vq.front()) {
      bool timed = false;
      WriteStatus s = write_unit(*v, &timed);
      const int64_t t = v->time;
      vq.pop_front();
      if (s == WriteStatus::kOk) s = timed ? write_audio_until(t, &k, &budget) : write_subtitles();
      if (s != WriteStatus::kOk) return s;
    }
  }
  if (WriteStatus s = write_audio_until(std::numeric_limits<int64_t>::max(), &k, &budget); s != WriteStatus::kOk)
    return s;
  if (WriteStatus s = write_subtitles(); s != WriteStatus::kOk) return s;
  return writer_.end_stream();
}

}  // namespace zelmux
