#pragma once
// The time-shift writer's index file (".img" beside the recording): a 40-byte header,
// little-endian, rewritten by the writer while it records.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/byte_order.h"

namespace zelfread::index_format {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kOffFlags = 0;         // 32-bit
constexpr std::size_t kOffBytesWritten = 8;  // 64-bit
constexpr std::size_t kOffCircularMB = 16;   // 64-bit, size of the circular file in MiB
constexpr std::size_t kOffByteRate = 24;     // double, bytes per second
constexpr std::size_t kOffWriteCounter = 32; // 32-bit, advanced while the writer works
// 4..7 and 36..39 are the writer's own.
static_assert(kOffWriteCounter + 4 <= kHeaderSize);

constexpr std::uint32_t kCircularMark = 17;       // low byte of the flags
constexpr std::uint32_t kWriterStopped = 0x1000;  // flag bit

struct Header {
  std::uint32_t flags = 0;
  std::int64_t bytes_written = 0;
  std::int64_t circular_mb = 0;
  double byte_rate = 0;
  std::uint32_t write_counter = 0;

  bool circular() const { return (flags & 0xFF) == kCircularMark; }
  bool stopped() const { return (flags & kWriterStopped) != 0; }
};

inline Header decode(const std::uint8_t* p) {
  Header h;
  h.flags = qbx::base::get_le32(p + kOffFlags);
  h.bytes_written = qbx::base::get_le64(p + kOffBytesWritten);
  h.circular_mb = qbx::base::get_le64(p + kOffCircularMB);
  const std::int64_t bits = qbx::base::get_le64(p + kOffByteRate);
  std::memcpy(&h.byte_rate, &bits, sizeof bits);
  h.write_counter = qbx::base::get_le32(p + kOffWriteCounter);
  return h;
}

inline void encode(const Header& h, std::uint8_t* p) {
  std::memset(p, 0, kHeaderSize);
  qbx::base::put_le32(p + kOffFlags, h.flags);
  qbx::base::put_le64(p + kOffBytesWritten, h.bytes_written);
  qbx::base::put_le64(p + kOffCircularMB, h.circular_mb);
  std::int64_t bits = 0;
  std::memcpy(&bits, &h.byte_rate, sizeof bits);
  qbx::base::put_le64(p + kOffByteRate, bits);
  qbx::base::put_le32(p + kOffWriteCounter, h.write_counter);
}

}  // namespace zelfread::index_format
