// Multiplexes an MPEG-2 video and a Layer II audio elementary stream through the stream
// queues and the GOP cycle directly (no pins, no pauses) and prints the input rate.
// Usage: mux_bench VIDEO AUDIO [OUT]  (OUT: the program stream, for checking)
#include <chrono>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "filters/zelmux/mux_core.h"
#include "filters/zelmux/sample_input.h"

using namespace zelmux;

namespace {

// Walks the packets of a file's stream 0 only, with times rescaled to 90 kHz and a running byte
// count.
class Reader {
 public:
  explicit Reader(const char* path) {
    // Failing to open or probe either input ends the process with exit code 2.
    if (avformat_open_input(&ctx_, path, nullptr, nullptr) < 0 || avformat_find_stream_info(ctx_, nullptr) < 0) {
      std::fprintf(stderr, "cannot read %s\n", path);
      std::exit(2);
    }
    pkt_ = av_packet_alloc();
    tb_ = ctx_->streams[0]->time_base;
  }
  ~Reader() {
    av_packet_free(&pkt_);
    avformat_close_input(&ctx_);
  }
  // The next packet of stream 0; false at the end.
  bool next() {
    // The previous packet is released before av_read_frame fills pkt_ again; skipped packets of
    // other streams are released in the loop.
    av_packet_unref(pkt_);
    while (av_read_frame(ctx_, pkt_) >= 0) {
      if (pkt_->stream_index == 0) {
        // order_ falls back to the decode time and keeps its previous value when both are missing;
        // time_ uses pts only, else 0. With time base 1/1000, pts 40 gives 3600.
        const int64_t ts = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
        if (ts != AV_NOPTS_VALUE) order_ = av_rescale_q(ts, tb_, AVRational{1, 90000});
        time_ = pkt_->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pkt_->pts, tb_, AVRational{1, 90000});
        // Only stream 0 packets count toward bytes, the input figure of the rate.
        bytes_ += static_cast<uint64_t>(pkt_->size);
        return true;
      }
      av_packet_unref(pkt_);
    }
    return false;
  }
  const AVPacket* packet() const { return pkt_; }
  int64_t time() const { return time_; }
  int64_t order() const { return order_; }  // for interleaving: the packet's time or decode time
  uint64_t bytes() const { return bytes_; }

 private:
  AVFormatContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVRational tb_{};
  int64_t time_ = 0, order_ = 0;
  uint64_t bytes_ = 0;
};

class Sink : public PackSink {
 public:
  // Every packet is staged in the same buffer and copied to out on delivery.
  explicit Sink(FILE* out) : out_(out), buffer_(3000) {}
  uint8_t* acquire(size_t) override { return buffer_.data(); }
  bool deliver(size_t n) override {
    bytes += n;
    if (out_) std::fwrite(buffer_.data(), 1, n, out_);
    return true;
  }
  uint64_t bytes = 0;

 private:
  FILE* out_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mux_bench VIDEO AUDIO [OUT]\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  // Without OUT nothing is written; the sink only counts.
  FILE* out = argc > 3 ? std::fopen(argv[3], "wb") : nullptr;
  // The timing includes opening and probing both inputs.
  const auto begin = std::chrono::steady_clock::now();
  Reader video(argv[1]), audio(argv[2]);
  VideoStreamQueue vq;
  AudioStreamQueue aq;
  Sink sink(out);
  MuxCore core(sink, 2048);
  const MuxPause no_pause = [](int) { return false; };
  // One audio packet is read ahead so it can be compared with each video packet.
  bool audio_left = audio.next();
  uint64_t cycles = 0;
  while (video.next()) {
    const AVPacket* v = video.packet();
    push_video_sample(vq, v->data, static_cast<size_t>(v->size), video.time(), false);
    // Audio packets are queued up to and including the current video packet's order, interleaving
    // the two by time.
    while (audio_left && audio.order() <= video.order()) {
      const AVPacket* a = audio.packet();
      push_audio_sample(aq, a->data, static_cast<size_t>(a->size), audio.time(), false);
      audio_left = audio.next();
    }
    // The first video packet starts the core; after that a cycle runs only once the video queue
    // holds at least 4 GOP headers.
    if (!core.started()) {
      core.start({&vq, {&aq}, nullptr}, no_pause);
    } else if (vq.count(UnitType::kGopHeader) >= 4) {
      // Only cycles that return kWritten are counted.
      cycles += core.cycle(no_pause) == CycleResult::kWritten;
    }
  }
  // Audio left after the last video packet is queued before finish so none is dropped.
  for (; audio_left; audio_left = audio.next()) {
    const AVPacket* a = audio.packet();
    push_audio_sample(aq, a->data, static_cast<size_t>(a->size), audio.time(), false);
  }
  core.finish();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const uint64_t in = video.bytes() + audio.bytes();
  // The rate is input bytes over elapsed seconds over 1e6, not output.
  std::printf("input %llu bytes, output %llu bytes, %llu cycles, %.3f s, %.1f MB/s\n",
              static_cast<unsigned long long>(in), static_cast<unsigned long long>(sink.bytes),
              static_cast<unsigned long long>(cycles), s, in / s / 1e6);
  if (out) std::fclose(out);
  return 0;
}
