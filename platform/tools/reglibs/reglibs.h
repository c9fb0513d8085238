#pragma once
// The libraries the registry names for in-process classes, read through the programs' own
// registry: the default value of every InprocServer32 key below HKEY_CLASSES_ROOT, however
// it is written in the file.
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qbx::tools {

// Each library as the COM runtime would load it (the text up to its first zero), in the
// registry's order. Values that are not text or are empty are left out: nothing loads
// them. The error names the Windows error code of the registry call that failed.
Result<std::vector<std::string>> registered_libraries();

}  // namespace qbx::tools
