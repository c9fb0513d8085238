#pragma once
// Reads a media file's first stream with libavformat and hands each packet on with its
// presentation time in 90 kHz units (0 when it has none), as a source filter's samples.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelmux::test {

using PacketFn = std::function<void(const uint8_t* data, size_t size, int64_t time90k)>;
// False when the file cannot be read.
bool feed_file(const std::string& path, const PacketFn& fn);

}  // namespace zelmux::test
