#pragma once
// The libraries the registry names for in-process classes, read through the programs' own
// registry and the COM runtime's own reader of a server key: the default value of every
// InprocServer32 key below HKEY_CLASSES_ROOT, however it is written in the file.
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qbx::tools {

struct RegisteredLibraries {
  // Each library as the COM runtime would load it (the text up to its first zero), in the
  // registry's order. Values that are not text or are empty are left out: nothing loads
  // them.
  std::vector<std::string> libraries;
  // Each value the runtime refuses to load, as a sentence naming its key, its text and why.
  std::vector<std::string> refused;
};

// The error names the Windows error code of the registry call that failed.
Result<RegisteredLibraries> registered_libraries();

}  // namespace qbx::tools
