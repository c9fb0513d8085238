#pragma once
// The byte queue between the transcoder's callback thread (the one writer) and a
// transcoded stream's connection thread (the one reader). Only index arithmetic runs
// under the lock; the copies run outside it.
#include <cstdint>
#include <mutex>

namespace zelsms {

struct RingBuffer {
  std::mutex lock;
  std::uint8_t* data = nullptr;
  std::uint32_t read = 0;
  std::uint32_t write = 0;
  std::uint32_t reserved_read = 0;
  std::uint32_t reserved_write = 0;
  std::uint32_t size = 0;
};

// The stream's ring.
constexpr std::uint32_t kRingSize = 2u * 1024 * 1024;
// rb_wait_data and rb_wait_room count their time-out down in steps of this.
constexpr int kRingWaitStepMs = 50;

// A new empty buffer, or null when memory runs out (nothing stays allocated).
RingBuffer* rb_create(std::uint32_t size);
void rb_destroy(RingBuffer* rb);
// Drops all data.
void rb_reset(RingBuffer* rb);
std::uint32_t rb_used(RingBuffer* rb);
std::uint32_t rb_free(RingBuffer* rb);

// Hands out the contiguous run that can be written (read) now, at most *length bytes;
// the matching commit applies it.
void rb_reserve_write(RingBuffer* rb, std::uint8_t** ptr, std::uint32_t* length);
void rb_commit_write(RingBuffer* rb);
void rb_reserve_read(RingBuffer* rb, std::uint8_t** ptr, std::uint32_t* length);
void rb_commit_read(RingBuffer* rb);

// Copies all n bytes in (out), waiting for the other side as long as it takes: callers
// make sure of the room (data) first.
void rb_write(RingBuffer* rb, const void* src, std::uint32_t n);
void rb_read(RingBuffer* rb, void* dst, std::uint32_t n);

// Whether the buffer holds at least n bytes (has n free) within the time-out.
bool rb_wait_data(RingBuffer* rb, std::uint32_t n, int timeout_ms);
bool rb_wait_room(RingBuffer* rb, std::uint32_t n, int timeout_ms);

}  // namespace zelsms
