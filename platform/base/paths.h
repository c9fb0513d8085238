#pragma once
#include <optional>
#include <string>

namespace qbx::base {

// Full path of the running executable, from /proc/self/exe.
std::optional<std::string> program_path();
// The folder of a path, cut after its last "/" (so it keeps the "/"); nullopt without one.
std::optional<std::string> folder_of(const std::string& path);

}  // namespace qbx::base
