#pragma once
// A connection's transcode session: the transcoder object, the ring its callback fills,
// the send buffer, and the conversions between byte positions and media times.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "server/stream/ring_buffer.h"
#include "itranscoder.h"

namespace zelsms {

enum TrState { TR_IDLE = 0, TR_PLAYING = 1, TR_OPENED = 2, TR_FFWD = 3, TR_RWND = 4 };

// The live-TV class for channel files; called with the transcoder's method layout.
inline constexpr CLSID CLSID_LiveTv = qbx::com::guid("{627D7B01-AA3B-4409-A9C6-39CA0D65D779}");
inline constexpr IID IID_ITranscoder2 = qbx::com::guid("{2051288D-9EED-4A68-A56C-428ABC7053D6}");

constexpr std::uint32_t kTrSendVideo = 524288;
constexpr std::uint32_t kTrSendAudio = 10000;
constexpr std::int64_t kTrTicksPerSecond = 10000000;  // durations and positions in 100 ns

struct TranscodeSession {
  ITranscoder* tr = nullptr;
  RingBuffer* ring = nullptr;
  std::vector<std::uint8_t> send;
  int state = TR_IDLE;
  // Set before every Stop: a callback waiting for room gives up, so Stop can finish.
  std::atomic<bool> cancel{false};
  bool file = true;  // false: a radio station file
  int kind = 1;      // what the box was told: 1 video, 2 audio
  std::int64_t duration = 0;
};

// Serialises opens, closes and teardowns of sessions; guards transcode_count.
extern std::mutex transcode_lock;

// The position or time for the stream of size bytes lasting duration; 0 where unknown.
std::int64_t tr_time2pos(std::int64_t t, std::int64_t size, std::int64_t duration);
std::int64_t tr_pos2time(std::int64_t p, std::int64_t size, std::int64_t duration);
// GetPosition, 0 on failure.
std::int64_t tr_get_position(ITranscoder* tr);
// At or past the end; never for an unknown duration.
bool tr_is_eof(ITranscoder* tr, std::int64_t duration);

// The box status of a transcoder result: its own row, else 50 for any non-zero result.
std::uint8_t tr_status_from_hresult(HRESULT hr);

// The transcoder callback: puts one chunk into the connection's ring, in pieces when the
// chunk is larger than the ring; gives up when the cancel flag is set.
void tr_data_callback(std::uint8_t* data, std::uint32_t length, std::uint8_t* context);

// Frees both buffers (null ring allowed); tr_alloc_buffers frees the old ones first and
// leaves nothing allocated on failure.
void tr_free_buffers(TranscodeSession& s);
bool tr_alloc_buffers(TranscodeSession& s, std::uint32_t ring_size, std::uint32_t send_size);

// Stops the transcoder for a restart: cancel set, Stop, ring emptied, cancel cleared.
void tr_stop_for_restart(TranscodeSession& s);
// Ends the session's object: cancel set, then Stop and SetCallback(0, 0) in the given
// order, Release, CoUninitialize, and only then the buffers go. Call under the lock.
void tr_end_object(TranscodeSession& s, bool callback_first);

}  // namespace zelsms
