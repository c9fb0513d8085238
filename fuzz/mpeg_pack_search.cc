// The ends of any file the search tool lists are searched for pack headers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/utility/mpeg_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto first = qbx::common::mpeg_pack::first_clock(bytes);
  auto last = qbx::common::mpeg_pack::last_clock(bytes);
  if (first.has_value() != last.has_value()) __builtin_trap();
  if (first && (*first >= (1ull << 33) || *last >= (1ull << 33))) __builtin_trap();
  if (first && qbx::common::mpeg_pack::clock_span(*first, *last) >= (1ull << 33)) __builtin_trap();
  return 0;
}
