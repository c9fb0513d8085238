/*
 * Maps byte positions and media times onto each other in proportion, reads the transcoder's
 * position, and owns the session's ring and send buffer. The callback fills the ring from the
 * transcoder's thread, sleeping in 100 ms pauses while room is short; the cancel flag is its only
 * way out, so both stop paths set it before Stop.
 */
#include "server/stream/transcode_session.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/debug_log.h"
#include "platform/com/runtime.h"
#include "server/stream/sshtp_conn.h"

namespace zelsms {

std::mutex transcode_lock;

namespace {
// A callback waiting for room looks again after this.
constexpr auto kRoomPause = std::chrono::milliseconds(100);
}  // namespace

// Linear in time: t = 30 s of a 60 s stream of 1000 bytes gives (1 - 30/60) × 1000 = 500; t equal
// to the duration gives the whole size, and any t outside 1..duration gives 0.
std::int64_t tr_time2pos(std::int64_t t, std::int64_t size, std::int64_t duration) {
  if (t <= 0 || size <= 0 || duration <= 0 || t > duration) return 0;
  double d = static_cast<double>(duration);
  return static_cast<std::int64_t>((1.0 - static_cast<double>(duration - t) / d) * static_cast<double>(size));
}

std::int64_t tr_pos2time(std::int64_t p, std::int64_t size, std::int64_t duration) {
  if (p <= 0 || size <= 0 || duration <= 0 || p > size) return 0;
  double s = static_cast<double>(size);
  return static_cast<std::int64_t>((1.0 - static_cast<double>(size - p) / s) * static_cast<double>(duration));
}

std::int64_t tr_get_position(ITranscoder* tr) {
  LONGLONG t = 0;
  if (!tr || tr->GetPosition(&t) != S_OK) return 0;
  return t;
}

// A failed GetPosition reads as 0, so it never counts as the end.
bool tr_is_eof(ITranscoder* tr, std::int64_t duration) {
  return duration > 0 && tr_get_position(tr) >= duration;
}

void tr_data_callback(std::uint8_t* data, std::uint32_t length, std::uint8_t* context) {
  auto* c = reinterpret_cast<sshtp_conn*>(context);
  if (!c || !data) return;
  TranscodeSession& s = c->session;
  RingBuffer* rb = s.ring;
  if (!rb) return;
  // A chunk exactly the ring's size takes the piece path below.
  if (length < rb->size) {
    // Room for the whole chunk first: a full ring holds up the transcoder's thread.
    while (!s.cancel && rb_free(rb) < length) std::this_thread::sleep_for(kRoomPause);
    // Cancelled while waiting, the chunk is dropped whole.
    if (!s.cancel) rb_write(rb, data, length);
    return;
  }
  // A chunk larger than the ring goes in as pieces as room appears.
  while (length > 0 && !s.cancel) {
    std::uint32_t room = rb_free(rb);
    if (room == 0) {
      std::this_thread::sleep_for(kRoomPause);
      continue;
    }
    // E.g. 700 bytes with 300 free: 300 go now, the other 400 on later rounds; a cancel drops what
    // is left.
    std::uint32_t piece = std::min(length, room);
    rb_write(rb, data, piece);
    data += piece;
    length -= piece;
  }
}

void tr_free_buffers(TranscodeSession& s) {
  rb_destroy(s.ring);
  s.ring = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() would keep.
  std::vector<std::uint8_t>().swap(s.send);
}

bool tr_alloc_buffers(TranscodeSession& s, std::uint32_t ring_size, std::uint32_t send_size) {
  tr_free_buffers(s);
  s.ring = rb_create(ring_size);
  if (!s.ring) return false;
  try {
    s.send.resize(send_size);
  } catch (const std::bad_alloc&) {
    tr_free_buffers(s);
    return false;
  }
  return true;
}

void tr_stop_for_restart(TranscodeSession& s) {
  s.cancel = true;
  s.tr->Stop();
  // Emptying the ring after Stop drops what was written before the stop; s.tr must be set here.
  if (s.ring) rb_reset(s.ring);
  s.cancel = false;
}

void tr_end_object(TranscodeSession& s, bool callback_first) {
  s.cancel = true;
  if (s.tr) {
    if (callback_first) s.tr->SetCallback(0, nullptr);
    try {
      s.tr->Stop();
    } catch (...) {
      qbx::base::trace("Stop transcoder catch(...)\n");
    }
    if (!callback_first) s.tr->SetCallback(0, nullptr);
    s.tr->Release();
    s.tr = nullptr;
  }
  CoUninitialize();
  tr_free_buffers(s);
  s.state = TR_IDLE;
  s.duration = 0;
}

}  // namespace zelsms
