#pragma once
// The streaming protocol between the box and zelsms: every request and reply starts with
// a 40-byte header. Multi-byte fields are big-endian; a 64-bit value travels as two
// 32-bit fields, the low half first. A reply is the request's header with its fields
// overwritten.
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

namespace zelsms {

constexpr std::size_t kSshtpHeaderSize = 40;

enum SshtpType : std::uint8_t {
  SSHTP_LIST = 1,
  SSHTP_OPEN = 2,
  SSHTP_CLOSE = 3,
  SSHTP_READ = 4,
  SSHTP_FASTREAD = 5,
  SSHTP_SEEK = 7,
  SSHTP_ECHO = 8,
  SSHTP_CTRL = 9,
};
constexpr std::uint8_t kSshtpFirstDroppedType = 10;

namespace sshtp_off {
constexpr std::size_t kType = 0;
constexpr std::size_t kStatus = 1;
// open request / reply
constexpr std::size_t kOpenNameLen = 36;   // BE16
constexpr std::size_t kOpenKind = 4;       // u8: 1 video, 2 audio
constexpr std::size_t kOpenByte5 = 5;
constexpr std::size_t kOpenByte6 = 6;
constexpr std::size_t kOpenHSize = 8;      // BE16
constexpr std::size_t kOpenVSize = 10;     // BE16
constexpr std::size_t kOpenRate = 12;      // BE32
constexpr std::size_t kOpenSizeLow = 16;   // BE32 each
constexpr std::size_t kOpenSizeHigh = 20;
constexpr std::size_t kOpenDropLow = 24;
constexpr std::size_t kOpenDropHigh = 28;
constexpr std::size_t kOpenStreamId = 32;  // BE32
// close
constexpr std::size_t kCloseStreamId = 4;
// read
constexpr std::size_t kReadCount = 8;      // request: count; reply: n
constexpr std::size_t kReadPosLow = 12;
constexpr std::size_t kReadPosHigh = 16;
// fast read
constexpr std::size_t kFastDirection = 9;  // request: non-zero forward
constexpr std::size_t kFastOffset = 12;    // request, traced only
constexpr std::size_t kFastEnd = 8;        // reply
constexpr std::size_t kFastCount = 12;     // reply
constexpr std::size_t kFastPosLow = 16;
constexpr std::size_t kFastPosHigh = 20;
// seek
constexpr std::size_t kSeekLow = 8;
constexpr std::size_t kSeekHigh = 12;
constexpr std::size_t kSeekWhence = 16;
// list (traced only)
constexpr std::size_t kListNumber = 4;
constexpr std::size_t kListWhence = 8;
}  // namespace sshtp_off

// Box status codes of the streaming server's own failures.
enum SshtpStatus : std::uint8_t {
  kStatusOk = 0,
  kStatusNoName = 1,        // the name did not arrive within 5 seconds
  kStatusOpenFailed = 2,
  kStatusReadFailed = 4,    // a read failed during a backward trick-play search
  kStatusEmptyName = 5,
  kStatusSeekFailed = 6,
  kStatusNoMemory = 10,
  kStatusBadStreamId = 12,
  kStatusNoIframe = 18,
  kStatusNoTranscoder = 51,
  kStatusTranscodeBusy = 52,
};

struct sshtp_msg {
  std::uint8_t b[kSshtpHeaderSize] = {};

  std::uint8_t type() const { return b[sshtp_off::kType]; }
  void set_status(std::uint8_t s) { b[sshtp_off::kStatus] = s; }
  std::uint8_t status() const { return b[sshtp_off::kStatus]; }

  std::uint16_t be16(std::size_t off) const { return qbx::base::get_be16(b + off); }
  std::uint32_t be32(std::size_t off) const { return qbx::base::get_be32(b + off); }
  void put_be16(std::size_t off, std::uint16_t v) { qbx::base::put_be16(b + off, v); }
  void put_be32(std::size_t off, std::uint32_t v) { qbx::base::put_be32(b + off, v); }
  // A 64-bit value as two big-endian halves, the low half at low_off.
  void put_64(std::size_t low_off, std::size_t high_off, std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    put_be32(low_off, static_cast<std::uint32_t>(u));
    put_be32(high_off, static_cast<std::uint32_t>(u >> 32));
  }
};
static_assert(sizeof(sshtp_msg) == kSshtpHeaderSize);

}  // namespace zelsms
