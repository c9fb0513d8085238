#pragma once
#include <cstdint>

namespace qbx::base {

// Milliseconds since boot, wrapping at 2^32 as GetTickCount does.
std::uint32_t tick_count();

}  // namespace qbx::base
