// The box's messages as the engine frames them: a stream of any bytes is cut into whole
// messages, each fixed part and body inside what arrived, until a type of no known length;
// a display request's name stays inside its message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "uiengine/box/client_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::uiengine::client_message;
  std::span<const std::uint8_t> in(data, size);
  while (!in.empty()) {
    auto fixed = FixedSize(in[0]);
    if (!fixed || in.size() < *fixed) return 0;
    if (*fixed > kMaxFixedSize) std::abort();
    std::uint64_t body = BodySize(in.first(*fixed));
    if (in[0] == rfbOSDRequest && OsdRequestName(in.first(*fixed)).size() > kOsdNameMax) std::abort();
    in = in.subspan(*fixed);
    if (body > in.size()) return 0;
    in = in.subspan(static_cast<std::size_t>(body));
  }
  return 0;
}
