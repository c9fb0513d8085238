/*
 * Holds the newest screen item under one lock. Create sizes the storage and takes the event to
 * signal, SetBuffer copies an item in and sets that event, and GetBuffer copies it out and resets
 * it. A page capture that matches the page already held is dropped before the copy, so neither the
 * bytes nor the event change.
 */
#include "uiengine/screen/capture_buffer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "uiengine/screen/bitmap_image.h"

namespace qbx::uiengine {

int CCaptureBuffer::Create(std::uint32_t capacity, sys::Event* frame_ready, std::int32_t host_value) {
  // Destroy takes the lock itself, so it must run before this non-recursive lock is taken.
  Destroy();
  std::lock_guard lock(mutex_);
  data_.assign(capacity, 0);
  m_nBufferSize = 0;
  frame_ready_ = frame_ready;
  host_value_ = host_value;
  return 1;
}

int CCaptureBuffer::Destroy() {
  std::lock_guard lock(mutex_);
  data_.clear();
  data_.shrink_to_fit();
  m_nBufferSize = 0;
  frame_ready_ = nullptr;
  host_value_ = 0;
  tick_ = 0;
  return 1;
}

// Only a held page bitmap whose headers and rows fit is compared; padding is not.
bool CCaptureBuffer::Unchanged(const std::uint8_t* data, std::uint32_t length) const {
  // SetBuffer calls this with the lock held; equal lengths mean both images have the same size.
  if (data == nullptr || m_nBufferSize == 0 || length != m_nBufferSize || held_kind_ != kKindPage) return false;
  auto held = bitmap::Read(std::span(data_.data(), m_nBufferSize));
  auto next = bitmap::Read(std::span(data, length));
  if (!held || !next || next->height < held->height) return false;
  // Only each row's pixel bytes are compared: 101 pixels compare 303 bytes of a 304-byte stride.
  const std::size_t row_bytes = static_cast<std::size_t>(held->bits) * held->width / 8;
  if (row_bytes > next->stride) return false;
  for (std::uint32_t row = held->height; row-- > 0;) {
    if (std::memcmp(data_.data() + held->pixels + row * held->stride, data + next->pixels + row * next->stride,
                    row_bytes) != 0) {
      return false;
    }
  }
  return true;
}

int CCaptureBuffer::SetBuffer(const std::uint8_t* data, std::uint32_t length, std::uint32_t tick, std::int32_t,
                              std::int32_t, int compare, std::uint32_t kind) {
  std::lock_guard lock(mutex_);
  if (length > data_.size() || (length > 0 && data == nullptr)) return 1;
  // Recorded even when the page then proves unchanged, so GetBuffer reports this kind while
  // held_kind_ keeps the kind of the bytes held.
  kind_ = kind;
  if (compare != 0 && kind == kKindPage && Unchanged(data, length)) return 1;
  if (length > 0) std::memcpy(data_.data(), data, length);
  m_nBufferSize = length;
  held_kind_ = kind;
  tick_ = tick;
  if (frame_ready_) frame_ready_->Set();
  return 1;
}

std::uint32_t CCaptureBuffer::GetBuffer(std::uint8_t* destination, std::uint32_t* length, void*) {
  std::lock_guard lock(mutex_);
  const std::uint32_t n = std::min<std::uint32_t>(m_nBufferSize, static_cast<std::uint32_t>(data_.size()));
  if (destination && n > 0) std::memcpy(destination, data_.data(), n);
  if (length) *length = destination ? n : 0;
  // Reading clears the event, so the sender waits again until the next SetBuffer sets it.
  if (frame_ready_) frame_ready_->Reset();
  return kind_;
}

bool CCaptureBuffer::IsEmpty() {
  std::lock_guard lock(mutex_);
  return m_nBufferSize < 1;
}

}  // namespace qbx::uiengine
