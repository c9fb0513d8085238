#pragma once
#include <string_view>

namespace qbx::base {

// A decimal integer as the runtime's _wtoi reads it: leading blanks, an optional sign,
// digits up to the first other character; 0 when there are none. Out-of-range values
// saturate at INT_MIN / INT_MAX.
int wtoi(std::string_view text);

}  // namespace qbx::base
