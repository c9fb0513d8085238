#pragma once
// The file behind a named mutex or event: <runtime folder>/<kind>-<escaped name>.
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qbx::sys {

// Letters, digits, "_", "-" and "." stand as they are; every other byte becomes "%XX",
// so "/" or ".." in a name can never leave the folder. Object names are case-sensitive.
std::string escape_object_name(std::string_view name);

// Fails for an empty name, a name too long for a file name, or no usable runtime folder.
Result<std::string> object_file_path(std::string_view kind, std::string_view name);

}  // namespace qbx::sys
