#pragma once
// rfbDongleMsg: the box's own 34-byte control message, a command from the PC (type 4)
// or the box's acknowledge (type 7). Multi-byte values in network byte order.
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

constexpr std::uint8_t RDC_STOP = 3;
constexpr std::uint8_t RDC_CONFIG = 10;

}  // namespace qbx::uiengine::dongle_msg
