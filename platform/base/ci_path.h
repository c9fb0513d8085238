#pragma once
// Paths whose letter case Windows ignores: each component that exists
// under another case is taken as it is on disk.
#include <string>

namespace qbx::base {

// folder + "/" + relative ("/"-separated), where every component of relative that is
// missing as written but present under another letter case takes the name on disk
// (the first in name order when several match). Missing components stay as written.
std::string resolve_ci(const std::string& folder, const std::string& relative);

}  // namespace qbx::base
