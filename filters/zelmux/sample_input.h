#pragma once
// What the input pins do with one media sample's bytes: find the first PES packet of a
// PES sample, or split an elementary-stream sample at its first start code, and push the
// bytes with their time into the stream queue.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "filters/zelmux/audio_queue.h"
#include "filters/zelmux/video_queue.h"

namespace zelmux {

struct PesPayload {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::optional<int64_t> pts;
};

// The payload of the first PES packet in the sample; none when the sample holds no
// packet this multiplexer takes. A packet length of 0 runs to the end of the sample.
std::optional<PesPayload> first_pes_payload(const uint8_t* p, size_t n);

// time: the sample's 90 kHz time (0 when it had none).
void push_video_sample(VideoStreamQueue& q, const uint8_t* p, size_t n, int64_t time, bool pes);
void push_audio_sample(AudioStreamQueue& q, const uint8_t* p, size_t n, int64_t time, bool pes);

// 100 ns reference time to 90 kHz.
constexpr int64_t to_90khz(int64_t ref_time) { return ref_time * 9 / 1000; }

}  // namespace zelmux
