#pragma once
// The 32-byte configuration block exchanged with the box, as stored in the settings
// block. The 32-bit fields are kept in the PC's little-endian order; the command
// queueing turns ScreenSaverDelay and OsdTimer to network order when it sends them.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

namespace qbx::uiengine {

namespace box_config {
constexpr std::size_t kType = 0;
constexpr std::size_t kVideoFormat = 1;
constexpr std::size_t kVideoOutput = 2;
constexpr std::size_t kFlickerControl = 3;
constexpr std::size_t kAspectRatio = 4;
constexpr std::size_t kDualModeTV = 5;
constexpr std::size_t kReset = 6;
constexpr std::size_t kReserved7 = 7;
constexpr std::size_t kReserved8 = 8;       // 4 bytes, filled from the box's answer
constexpr std::size_t kScreenSaverDelay = 12;
constexpr std::size_t kScreenSaver = 16;    // bytes 17 to 19 reserved
constexpr std::size_t kUserCustomSubtitleSize = 20;
constexpr std::size_t kSubtitleMode = 24;
constexpr std::size_t kOsdTimer = 28;
constexpr std::size_t kSize = 32;
// A query's answer replaces this many leading bytes (Type up to the reserved word).
constexpr std::size_t kQueryAnswerBytes = 12;

// Type values.
constexpr std::uint8_t CC_QUERY = 0;
constexpr std::uint8_t CC_TEST = 1;
constexpr std::uint8_t CC_CANCEL = 2;
constexpr std::uint8_t kSettingsChange = 3;
constexpr std::uint8_t CC_COMMAND = 4;
}  // namespace box_config

struct BoxConfig {
  std::array<std::uint8_t, box_config::kSize> bytes{};

  std::uint8_t byte(std::size_t offset) const { return bytes[offset]; }
  void set_byte(std::size_t offset, std::uint8_t v) { bytes[offset] = v; }
  std::int32_t int32(std::size_t offset) const {
    return static_cast<std::int32_t>(base::get_le32(bytes.data() + offset));
  }
  void set_int32(std::size_t offset, std::int32_t v) {
    base::put_le32(bytes.data() + offset, static_cast<std::uint32_t>(v));
  }
  bool operator==(const BoxConfig&) const = default;
};
static_assert(sizeof(BoxConfig) == box_config::kSize);

}  // namespace qbx::uiengine
