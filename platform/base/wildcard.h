#pragma once
// File-name patterns as Windows matches them: "*" any run, "?" one
// character (or none at the end of the name), letter case ignored, "*.*" any name.
#include <string_view>

namespace qbx::base {

bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace qbx::base
