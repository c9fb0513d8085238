/*
 * Keeps the reading of the box's stream in step. FixedSize gives each type's fixed part, BodySize
 * takes the trailing length out of that part, and OsdRequestName takes the file name from a
 * display request.
 */
#include "uiengine/box/client_message.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "uiengine/box/dongle_msg.h"

namespace qbx::uiengine::client_message {

std::optional<std::size_t> FixedSize(std::uint8_t type) {
  switch (type) {
    case rfbSetPixelFormat: return 20;
    case rfbFixColourMapEntries: return 6;
    case rfbSetEncodings: return 4;
    case rfbFramebufferUpdateRequest: return 10;
    case rfbKeyEvent: return 8;
    case rfbPointerEvent: return 6;
    case rfbClientCutText: return 8;
    case rfbDongleAck: return 34;
    case rfbHeartBeat: return 2;
    case rfbMediaposition: return 10;
    case rfbOSDRequest: return kMaxFixedSize;
    default: return std::nullopt;
  }
}

std::uint64_t BodySize(std::span<const std::uint8_t> fixed) {
  if (fixed.empty()) return 0;
  auto size = FixedSize(fixed[0]);
  // An unknown type, or a span shorter than its type's fixed part, gives 0. For example, a
  // colour-map count of 2 at bytes 4 and 5 gives 12 bytes.
  if (!size || fixed.size() < *size) return 0;
  switch (fixed[0]) {
    case rfbFixColourMapEntries: return std::uint64_t{base::get_be16(&fixed[4])} * 6;
    case rfbSetEncodings: return std::uint64_t{base::get_be16(&fixed[2])} * 4;
    case rfbClientCutText: return base::get_be32(&fixed[4]);
    case rfbDongleAck:
      return fixed[dongle_msg::kOpCode] == dongle_msg::RDC_CONFIG ? base::get_be32(&fixed[dongle_msg::kOcLen]) : 0;
    default: return 0;
  }
}

std::string OsdRequestName(std::span<const std::uint8_t> fixed) {
  // A span that ends at or before the name offset gives an empty name.
  if (fixed.size() <= kOsdName) return {};
  auto name = fixed.subspan(kOsdName, std::min(fixed.size() - kOsdName, kOsdNameMax));
  std::size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(name.data()), length);
}

}  // namespace qbx::uiengine::client_message
