#pragma once
// The subcommand play of the program box: a box playing one file from the streaming
// server. Exit codes: 0 played to the end, 1 refused or failed, 2 usage.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/standins/box/stream_player.h"

namespace qbx::box {

// The options of a played stream, shared by play and ui, as help lists them.
extern const char* const kPlayOptionsHelp;

// Takes the play option at args[i] (and its value, moving i on). 1: taken; 0: not a play
// option; -1: a play option with a bad value (a line has gone to standard error).
int parse_play_option(const std::vector<std::string>& args, std::size_t& i, PlayOptions& options);

// play PATH [play options]: open, seek to the drop-off (or --seek), read to the end with
// the fast reads asked for; prints each reply and "bytes: N" and "crc: X" at the end.
int run_play(const std::string& server, std::uint16_t port, const std::vector<std::string>& args);

}  // namespace qbx::box
