#include "server/tftp/version_records.h"

#include <algorithm>
#include <cstring>

namespace zelsms::tftp {

std::vector<std::uint8_t> version_records(std::span<const std::uint8_t> head) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at <= kVersionLastStart && at + kVersionMarker.size() <= head.size(); ++at) {
    if (std::memcmp(head.data() + at, kVersionMarker.data(), kVersionMarker.size()) != 0) continue;
    // A record whose length byte lies past what was read has no length: skipped.
    if (at + kVersionLengthOffset >= head.size()) continue;
    std::size_t len = std::min<std::size_t>(head[at + kVersionLengthOffset], head.size() - at);
    out.insert(out.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
               head.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  return out;
}

}  // namespace zelsms::tftp
