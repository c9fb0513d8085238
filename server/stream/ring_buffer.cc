/*
 * Each reserve computes a contiguous run under the lock and records its length. The caller copies
 * outside the lock, and the matching commit advances the index by that length. read == write means
 * empty and one byte stays unused, so at most size-1 bytes are held. rb_write and rb_read loop
 * over reserve and commit until every byte has moved.
 */
#include "server/stream/ring_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace zelsms {
namespace {

// rb_write and rb_read retry after this when the other side has not moved yet: a full
// ring then costs no core while the box reads slowly.
constexpr auto kRetryPause = std::chrono::milliseconds(1);

// Size 8, read 6, write 2: 8 - 4 gives 4 bytes, at indices 6, 7, 0 and 1.
std::uint32_t used_locked(const RingBuffer* rb) {
  if (rb->read == rb->write) return 0;
  if (rb->read < rb->write) return rb->write - rb->read;
  return rb->size - (rb->read - rb->write);
}

std::uint32_t free_locked(const RingBuffer* rb) { return rb->size - 1 - used_locked(rb); }

template <typename Test>
bool wait_for(RingBuffer* rb, int timeout_ms, Test ok) {
  // A time-out of 120 ms sleeps three steps (120, 70, 20, then -30), about 150 ms; zero or less
  // checks once.
  while (!ok(rb) && timeout_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRingWaitStepMs));
    timeout_ms -= kRingWaitStepMs;
  }
  return ok(rb);
}

}  // namespace

RingBuffer* rb_create(std::uint32_t size) {
  // Size 0 or 1 could hold no byte.
  if (size < 2) return nullptr;  // one byte always stays free
  auto* rb = new (std::nothrow) RingBuffer;
  if (!rb) return nullptr;
  // The area is not zeroed; the indices start at 0 from the struct.
  rb->data = new (std::nothrow) std::uint8_t[size];
  if (!rb->data) {
    delete rb;
    return nullptr;
  }
  rb->size = size;
  return rb;
}

void rb_destroy(RingBuffer* rb) {
  if (!rb) return;
  delete[] rb->data;
  delete rb;
}

void rb_reset(RingBuffer* rb) {
  std::lock_guard<std::mutex> g(rb->lock);
  rb->read = rb->write = 0;
  rb->reserved_read = rb->reserved_write = 0;
}

std::uint32_t rb_used(RingBuffer* rb) {
  std::lock_guard<std::mutex> g(rb->lock);
  return used_locked(rb);
}

std::uint32_t rb_free(RingBuffer* rb) {
  std::lock_guard<std::mutex> g(rb->lock);
  return free_locked(rb);
}

// Size 8, read 3, write 6: run 2, free 4, so at most 2; after the commit wraps write to 0, run is
// 3 and free 2.
void rb_reserve_write(RingBuffer* rb, std::uint8_t** ptr, std::uint32_t* length) {
  std::lock_guard<std::mutex> g(rb->lock);
  // Up to the read index when it lies ahead, else up to the end of the area; the free
  // count keeps the one byte that tells full from empty.
  std::uint32_t run = rb->read > rb->write ? rb->read - rb->write : rb->size - rb->write;
  *length = std::min({*length, free_locked(rb), run});
  *ptr = rb->data + rb->write;
  // The commit applies this length; reserving again before it replaces the length.
  rb->reserved_write = *length;
}

void rb_commit_write(RingBuffer* rb) {
  std::lock_guard<std::mutex> g(rb->lock);
  rb->write = (rb->write + rb->reserved_write) % rb->size;
  rb->reserved_write = 0;
}

void rb_reserve_read(RingBuffer* rb, std::uint8_t** ptr, std::uint32_t* length) {
  std::lock_guard<std::mutex> g(rb->lock);
  // When read is past write, the run ends at the area's end and the rest follows from index 0.
  std::uint32_t run = rb->write >= rb->read ? rb->write - rb->read : rb->size - rb->read;
  *length = std::min({*length, used_locked(rb), run});
  *ptr = rb->data + rb->read;
  rb->reserved_read = *length;
}

void rb_commit_read(RingBuffer* rb) {
  std::lock_guard<std::mutex> g(rb->lock);
  // Reaching the end wraps read to 0 by the modulo.
  rb->read = (rb->read + rb->reserved_read) % rb->size;
  rb->reserved_read = 0;
}

void rb_write(RingBuffer* rb, const void* src, std::uint32_t n) {
  const auto* from = static_cast<const std::uint8_t*>(src);
  while (n > 0) {
    std::uint8_t* p = nullptr;
    std::uint32_t len = n;
    rb_reserve_write(rb, &p, &len);
    // Zero means the ring is full.
    if (len == 0) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    std::memcpy(p, from, len);
    rb_commit_write(rb);
    from += len;
    n -= len;
  }
}

void rb_read(RingBuffer* rb, void* dst, std::uint32_t n) {
  auto* to = static_cast<std::uint8_t*>(dst);
  while (n > 0) {
    std::uint8_t* p = nullptr;
    std::uint32_t len = n;
    rb_reserve_read(rb, &p, &len);
    if (len == 0) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    std::memcpy(to, p, len);
    rb_commit_read(rb);
    to += len;
    n -= len;
  }
}

bool rb_wait_data(RingBuffer* rb, std::uint32_t n, int timeout_ms) {
  // rb_used takes the lock on every check.
  return wait_for(rb, timeout_ms, [n](RingBuffer* r) { return rb_used(r) >= n; });
}

bool rb_wait_room(RingBuffer* rb, std::uint32_t n, int timeout_ms) {
  return wait_for(rb, timeout_ms, [n](RingBuffer* r) { return rb_free(r) >= n; });
}

}  // namespace zelsms
