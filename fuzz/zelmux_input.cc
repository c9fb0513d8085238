// The multiplexer's inputs on arbitrary bytes: the data is cut into samples for the video,
// audio and subtitle inputs (elementary stream or PES, with times), pushed into the queues
// as the pins do, then started, cycled and finished into a sink that checks every pack.
#include <cstdlib>
#include <vector>

#include "filters/zelmux/mux_core.h"
#include "filters/zelmux/sample_input.h"

using namespace zelmux;

namespace {

class CheckingSink : public PackSink {
 public:
  explicit CheckingSink(size_t n) : buffer_(n) {}
  uint8_t* acquire(size_t n) override {
    if (n != buffer_.size()) abort();
    return buffer_.data();
  }
  bool deliver(size_t n) override {
    if (n != buffer_.size() || buffer_[0] != 0 || buffer_[1] != 0 || buffer_[2] != 1 || buffer_[3] != 0xBA) abort();
    return ++packs_ < 4096;
  }

 private:
  std::vector<uint8_t> buffer_;
  size_t packs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pack_size = (data[0] & 1) ? 2324 : 2048;
  ++data;
  --size;
  (void)first_pes_payload(data, size);

  VideoStreamQueue video;
  AudioStreamQueue audio;
  SubtitleStore subs;
  // Each sample: kind (bits 0-2), time (2 bytes, in 3600ths), length (2 bytes), bytes.
  while (size >= 5) {
    const uint8_t kind = data[0] & 7;
    const int64_t time = (data[1] | data[2] << 8) * int64_t{3600} - 7200;
    size_t len = data[3] | data[4] << 8;
    data += 5;
    size -= 5;
    if (len > size) len = size;
    switch (kind) {
      case 0: push_video_sample(video, data, len, time, false); break;
      case 1: push_video_sample(video, data, len, 0, true); break;
      case 2: push_audio_sample(audio, data, len, time, false); break;
      case 3: push_audio_sample(audio, data, len, 0, true); break;
      case 4: subs.offer(data, len); break;
      case 5: video.flush(); break;
      default: push_video_sample(video, data, len, time, false); push_audio_sample(audio, data, len, time, false); break;
    }
    data += len;
    size -= len;
  }
  CheckingSink sink(pack_size);
  MuxCore core(sink, pack_size);
  const MuxPause no_pause = [](int) { return false; };
  if (core.start({&video, {&audio}, &subs}, no_pause)) {
    for (int i = 0; i < 64 && core.cycle(no_pause) == CycleResult::kWritten; ++i) {
    }
    core.finish();
  }
  return 0;
}
