#pragma once
// The bytes the fake transcoder sends when it has no source file: byte i of the stream.
#include <cstdint>

namespace zelsms::test {

inline std::uint8_t fake_stream_byte(long long i) { return static_cast<std::uint8_t>((i * 131) ^ (i >> 13)); }

}  // namespace zelsms::test
