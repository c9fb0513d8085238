#pragma once
// Time-outs and limits of the streaming server, in one place.
#include <chrono>
#include <cstdint>

#include "common/shared_names.h"
#include "server/stream/ring_buffer.h"
#include "server/stream/transcode_session.h"

namespace zelsms {

// A box that vanishes (unplugged, powered off) never closes its connection. A connection
// silent for kKeepIdleS (s) is probed every kKeepIntervalS (s), and one whose probes or
// sent data stay unanswered for kUserTimeoutMs (ms) is ended, so the box's thread, its
// stream and its hold on the system go. A live box's TCP answers even while it is paused,
// so only a gone one is ended (a paused box keeps the PC awake); 30 s is far beyond a
// LAN's hiccups yet bounds the wait.
inline constexpr int kKeepIdleS = 10;
inline constexpr int kKeepIntervalS = 5;
inline constexpr int kKeepCount = 4;  // kKeepIdleS + kKeepCount * kKeepIntervalS = 30 s
inline constexpr unsigned kUserTimeoutMs = 30000;

// A stream closed or lost closer than this to its end (bytes) offers no resume.
inline constexpr std::int64_t kDropOffTail = 2 * 1024 * 1024;

// A transcoding session idle longer than this (s) when another stream opens is taken as
// hung, and the process ends.
inline constexpr std::uint32_t kElapsedLimitS = 10;
// A read waits at most this many turns of 100 ms for the count it asked for (about 20 s),
// then sends what it has.
inline constexpr int kReadTurns = 200;
inline constexpr std::chrono::milliseconds kReadTurnPause{100};
// Once the ring holds something, a read waits at most this many more turns for the rest:
// a stream that has gone on with its sound alone brings a few kB a second, and a box kept
// waiting for a video-sized count would run dry.
inline constexpr int kReadFillTurns = 10;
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
// Where the transcoder's first jump of a fast read lands, from where it stood (100 ns units).
inline constexpr std::int64_t kTrickJump = std::int64_t{qbx::names::kTrickJumpSeconds} * kTrTicksPerSecond;

}  // namespace zelsms
