#pragma once
// Version records inside a boot image: a record starts with the 7 bytes "ZEL QBX" and its
// byte at offset 11 is its length, counted from the marker's first byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelsms::tftp {

constexpr std::string_view kVersionMarker = "ZEL QBX";
constexpr std::size_t kVersionLengthOffset = 11;
// Records may start at offsets 0 to kVersionLastStart of the scanned bytes.
constexpr std::size_t kVersionLastStart = 499;

// Every record that starts in `head` (the image's first bytes), in order, each cut at the
// end of `head`. Records may overlap; each is copied whole.
std::vector<std::uint8_t> version_records(std::span<const std::uint8_t> head);

}  // namespace zelsms::tftp
