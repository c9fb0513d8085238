#pragma once
// Time-outs and limits of the transcoded stream, in one place.
#include <chrono>
#include <cstdint>

#include "server/stream/ring_buffer.h"
#include "server/stream/transcode_session.h"

namespace zelsms {

// A transcoding session idle longer than this (s) when another stream opens is taken as
// hung, and the process ends.
inline constexpr std::uint32_t kElapsedLimitS = 10;
// A read waits at most this many turns of 100 ms for the count it asked for (about 20 s),
// then sends what it has.
inline constexpr int kReadTurns = 200;
inline constexpr std::chrono::milliseconds kReadTurnPause{100};
// Pause after every read on systems before major version 6.
inline constexpr std::chrono::milliseconds kReadPause{40};
// A read takes no more than the ring can hold (bytes): a larger count would only wait it out.
inline constexpr std::uint32_t kMaxTrReadCount = kRingSize - 1;
// After a seek, the box's first reads should not run dry: the ring holds this much
// (bytes) before the answer, or the wait ends after kSeekFillWaitMs.
inline constexpr std::uint32_t kSeekFill = 3 * kTrSendVideo;
inline constexpr int kSeekFillWaitMs = 3000;
// Closer than this to the end (100 ns units), a video's close offers no resume.
inline constexpr std::int64_t kCloseTail = 5 * kTrTicksPerSecond;

// Trick play: the ring holds this much (bytes) before a scan, looked at every 50 ms; one
// fast read gives up after about 20 s.
inline constexpr std::uint32_t kFastFill = 131072;
inline constexpr std::chrono::milliseconds kFastPause{50};
inline constexpr std::chrono::seconds kFastLimit{20};

}  // namespace zelsms
