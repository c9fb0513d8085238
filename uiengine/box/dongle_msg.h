#pragma once
// rfbDongleMsg: the box's own 34-byte control message, a command from the PC (type 4)
// or the box's acknowledge (type 7). Multi-byte values in network byte order. Followed by
// OcLen payload bytes (the configuration block below, or the menu payload) or by NameLen
// path bytes, never both.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

namespace qbx::uiengine::dongle_msg {

constexpr std::size_t kType = 0;
constexpr std::size_t kOpCode = 1;
constexpr std::size_t kError = 3;
constexpr std::size_t kOcLen = 4;
constexpr std::size_t kNameLen = 8;
constexpr std::size_t kParam = 12;  // six 32-bit parameters, the last cut to 2 bytes
constexpr std::size_t kParamCount = 6;
constexpr std::size_t kSecondParam = 16;
constexpr std::size_t kSize = 34;
constexpr std::size_t kRecordSize = 36;  // in memory; the last 2 bytes are never sent

constexpr std::uint8_t rfbDongleCommand = 4;
constexpr std::uint8_t rfbDongleAck = 7;

// OpCode values.
constexpr std::uint8_t RDC_NONE = 0;
constexpr std::uint8_t RDC_PLAY = 1;
constexpr std::uint8_t RDC_PAUSE = 2;
constexpr std::uint8_t RDC_STOP = 3;
constexpr std::uint8_t RDC_REWD = 4;
constexpr std::uint8_t RDC_FFWD = 5;
constexpr std::uint8_t RDC_VOLUP = 6;
constexpr std::uint8_t RDC_VOLDN = 7;
constexpr std::uint8_t RDC_MENU = 8;
constexpr std::uint8_t RDC_MUTE = 9;
constexpr std::uint8_t RDC_CONFIG = 10;

// End-of-play reasons, the Param of an RDC_PLAY acknowledge.
constexpr std::uint32_t EOP_NONE = 0;
constexpr std::uint32_t EOP_RESUME = 1;
constexpr std::uint32_t EOP_SKIPFWD = 2;
constexpr std::uint32_t EOP_SKIPRWD = 3;
constexpr std::uint32_t EOP_JUMPOFF = 4;

// The RDC_MENU payload: kind, then ON/OFF for the busy icon.
constexpr std::uint8_t MENU_ON = 0;
constexpr std::uint8_t MENU_OFF = 1;
constexpr std::uint8_t BUSYICON = 2;
constexpr std::uint8_t BUSYICON_OFF = 0;
constexpr std::uint8_t BUSYICON_ON = 1;
constexpr std::size_t kMenuSize = 2;

// NameLen is one byte: a longer path cannot be sent.
constexpr std::size_t kMaxName = 255;

// One message as the engine keeps it in memory (wire bytes first).
using Record = std::array<std::uint8_t, kRecordSize>;
static_assert(kParam + 4 * kParamCount == kRecordSize);
static_assert(kSize == kRecordSize - 2);

// A command's header: type 4 and the OpCode; params (six, host order) are written in
// network order when given.
inline Record EncodeCommand(std::uint8_t opcode, const std::uint32_t* params) {
  Record r{};
  r[kType] = rfbDongleCommand;
  r[kOpCode] = opcode;
  if (params) {
    for (std::size_t i = 0; i < kParamCount; ++i) base::put_be32(r.data() + kParam + 4 * i, params[i]);
  }
  return r;
}

}  // namespace qbx::uiengine::dongle_msg

// The configuration block of RDC_CONFIG, as the settings block stores it. Its 32-bit
// fields are kept in the PC's little-endian order; the command queueing turns
// ScreenSaverDelay and OsdTimer to network order when it sends them.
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
