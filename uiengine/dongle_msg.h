#pragma once
// rfbDongleMsg: the box's own 34-byte control message, a command from the PC (type 4)
// or the box's acknowledge (type 7). Multi-byte values in network byte order.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qbx::uiengine::dongle_msg {

constexpr std::size_t kType = 0;
constexpr std::size_t kOpCode = 1;
constexpr std::size_t kError = 3;
constexpr std::size_t kOcLen = 4;
constexpr std::size_t kNameLen = 8;
constexpr std::size_t kParam = 12;  // six 32-bit parameters, the last cut to 2 bytes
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

// One message as the engine keeps it in memory (wire bytes first).
using Record = std::array<std::uint8_t, kRecordSize>;

}  // namespace qbx::uiengine::dongle_msg
