#pragma once
// The one hand-over point of everything the box's screen shows: the page capture and the
// on-screen display write the newest item, the screen-update sender reads it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sys/event.h"

namespace qbx::uiengine {

constexpr std::uint32_t kCaptureCapacity = 2000000;

// Content kinds.
constexpr std::uint32_t kKindEmpty = 7;
constexpr std::uint32_t kKindOsdFrame = 8;
constexpr std::uint32_t kKindPage = 9;
constexpr std::uint32_t kKindOsdPack = 102;
constexpr std::uint32_t kKindCurrentFile = 103;

class CCaptureBuffer {
 public:
  CCaptureBuffer() = default;
  ~CCaptureBuffer() { Destroy(); }
  CCaptureBuffer(const CCaptureBuffer&) = delete;
  CCaptureBuffer& operator=(const CCaptureBuffer&) = delete;

  int Create(std::uint32_t capacity, sys::Event* frame_ready, std::int32_t host_value);
  int Destroy();
  // Always 1. An item over the capacity is refused (nothing stored, the event untouched).
  int SetBuffer(const std::uint8_t* data, std::uint32_t length, std::uint32_t tick, std::int32_t width,
                std::int32_t height, int compare, std::uint32_t kind);
  // The kind; copies the item (at most capacity bytes) and resets the frame-ready event.
  std::uint32_t GetBuffer(std::uint8_t* destination, std::uint32_t* length, void* reserved);
  bool IsEmpty();

 private:
  bool Unchanged(const std::uint8_t* data, std::uint32_t length) const;

  std::vector<std::uint8_t> data_;
  std::uint32_t m_nBufferSize = 0;
  std::mutex mutex_;
  sys::Event* frame_ready_ = nullptr;
  std::int32_t host_value_ = 0;
  std::uint32_t tick_ = 0;
  std::uint32_t kind_ = kKindEmpty;
  std::uint32_t held_kind_ = kKindEmpty;  // the kind of the bytes actually held
};

}  // namespace qbx::uiengine
