#pragma once
// The subcommand play of the program box: a box playing one file from the streaming
// server. Exit codes: 0 played to the end, 1 refused or failed, 2 usage.
#include <cstdint>
#include <string>
#include <vector>

namespace qbx::box {

// play PATH [--seek BYTES] [--out FILE]: open, seek, read until the server sends no more
// bytes; prints each reply.
int run_play(const std::string& server, std::uint16_t port, const std::vector<std::string>& args);

}  // namespace qbx::box
