#pragma once
// The multiplexer's work without its thread: the start (the stream's start time from the
// first GOP), one cycle per GOP (measured mux rate, SCR and pack pacing, units and audio
// frames interleaved by time) and the finish. Pauses go through a callback, so the thread
// can cut them short and tests can skip them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "filters/zelmux/audio_queue.h"
#include "filters/zelmux/pack_writer.h"
#include "filters/zelmux/subtitle_store.h"
#include "filters/zelmux/video_queue.h"

namespace zelmux {

struct MuxSources {
  VideoStreamQueue* video = nullptr;
  std::vector<AudioStreamQueue*> audio;  // stream i is 0xC0 + i
  SubtitleStore* subtitles = nullptr;
};

// Sleeps ms milliseconds; false when the wait should be given up (a stop is pending).
using MuxPause = std::function<bool(int ms)>;

enum class CycleResult {
  kWritten,   // a GOP went out
  kNotReady,  // too little queued; try again later
  kNoBuffer,  // no output buffer; try again later
  kRefused,   // downstream refused a pack
};

class MuxCore {
 public:
  static constexpr int64_t kPtsOffset = 54000;  // 0.6 s between SCR and PTS
  static constexpr uint64_t kStartMuxRate = 3500800;

  MuxCore(PackSink& sink, size_t pack_size, int64_t pts_offset = kPtsOffset);

  // True once the start found enough video (min_sequence_headers queued) and fixed the
  // start time.
  bool start(const MuxSources& sources, const MuxPause& pause, size_t min_sequence_headers = 3);
  CycleResult cycle(const MuxPause& pause);
  // Everything still queued (last mux rate and pacing), then the end codes.
  WriteStatus finish();

  bool started() const { return started_; }
  int64_t start_time() const { return start_time_; }
  const PackWriter& writer() const { return writer_; }
  // The pacing measured by an earlier run, kept over a restart.
  void set_ticks_per_pack(int64_t ticks) { writer_.set_ticks_per_pack(ticks); }

 private:
  CycleResult run_gop(const MuxPause& pause, bool draining);
  WriteStatus write_unit(const VideoUnit& v, bool* written);
  WriteStatus write_audio_until(int64_t t, size_t* k, int64_t* budget);
  WriteStatus write_subtitles();
  static CycleResult result_of(WriteStatus s);

  PackWriter writer_;
  int64_t pts_offset_;
  MuxSources src_;
  std::optional<VideoUnit> sequence_header_;
  int64_t start_time_ = 0;
  bool started_ = false;
};

}  // namespace zelmux
