#pragma once
// Pack headers of MPEG-1 and MPEG-2 program streams (ISO/IEC 11172-1, 13818-1): the
// start code 00 00 01 BA and the system clock reference after it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qbx::common::mpeg_pack {

constexpr std::size_t kScanBytes = 65536;      // searched at each end of the file
constexpr std::size_t kStartCodeSize = 4;
constexpr std::size_t kClockFieldSize = 8;     // read as one big-endian 64-bit number
constexpr std::size_t kHeaderSize = kStartCodeSize + kClockFieldSize;
constexpr int kMpeg1Shift = 25;
constexpr int kMpeg2Shift = 27;
constexpr std::uint64_t kClockWrap = 1ull << 33;  // the clock has 33 bits
constexpr std::uint64_t kClockHz = 90000;

// The 33-bit clock of a pack header whose clock field starts at p (8 bytes).
std::uint64_t clock_of(const std::uint8_t* p);
// The clock of the first (last) pack header lying wholly inside bytes.
std::optional<std::uint64_t> first_clock(std::span<const std::uint8_t> bytes);
std::optional<std::uint64_t> last_clock(std::span<const std::uint8_t> bytes);
// Clock ticks from first to last, across one wrap of the clock.
std::uint64_t clock_span(std::uint64_t first, std::uint64_t last);

}  // namespace qbx::common::mpeg_pack
