#pragma once
// How long each message from the box is: a fixed part that names the type's own fields,
// then a body whose length the fixed part gives. Types without a known length have none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qbx::uiengine::client_message {

constexpr std::uint8_t rfbSetPixelFormat = 0;
constexpr std::uint8_t rfbFixColourMapEntries = 1;
constexpr std::uint8_t rfbSetEncodings = 2;
constexpr std::uint8_t rfbFramebufferUpdateRequest = 3;
constexpr std::uint8_t rfbKeyEvent = 4;
constexpr std::uint8_t rfbPointerEvent = 5;
constexpr std::uint8_t rfbClientCutText = 6;
constexpr std::uint8_t rfbDongleAck = 7;
constexpr std::uint8_t rfbHeartBeat = 8;
constexpr std::uint8_t rfbMediaposition = 9;
constexpr std::uint8_t rfbOSDRequest = 16;

// The largest fixed part (the on-screen-display request).
constexpr std::size_t kMaxFixedSize = 261;

// Fields of the fixed parts.
constexpr std::size_t kKeyCode = 7;        // rfbKeyEvent: the low byte of the 32-bit key
constexpr std::size_t kTextLength = 4;     // client cut text
constexpr std::size_t kPosition = 4;       // rfbMediaposition, 32-bit
constexpr std::size_t kPositionSize = 10;
constexpr std::size_t kOsdKind = 1;        // rfbOSDRequest
constexpr std::size_t kOsdName = 3;        // 8-bit name up to its first 0 or the end
constexpr std::size_t kOsdNameMax = kMaxFixedSize - kOsdName;
static_assert(kOsdNameMax == 258);

// rfbOSDRequest kinds.
constexpr std::uint8_t kOsdPlaying = 1;
constexpr std::uint8_t kOsdFastForward = 2;
constexpr std::uint8_t kOsdRewind = 3;
constexpr std::uint8_t kOsdPaused = 4;
constexpr std::uint8_t kOsdPosition = 5;

// The fixed part's size, type byte included; empty for a type of no known length.
std::optional<std::size_t> FixedSize(std::uint8_t type);
// The bytes that follow the fixed part (which holds FixedSize(type) bytes): colours,
// encodings, cut text, and the payload of a configuration acknowledge.
std::uint64_t BodySize(std::span<const std::uint8_t> fixed);
// The file name of an on-screen-display request: up to its first 0 byte, at most the
// 258 bytes the request holds.
std::string OsdRequestName(std::span<const std::uint8_t> fixed);

}  // namespace qbx::uiengine::client_message
