#pragma once
// Finding and ending running copies of a program by its executable.
#include <string>
#include <vector>

namespace qbx::startsvc {

// Kills (SIGKILL) every other process of ours whose executable is named name (any
// letter case) and lies in one of the folders. Returns how many were killed.
int kill_programs(const std::vector<std::string>& folders, const std::string& name);

}  // namespace qbx::startsvc
