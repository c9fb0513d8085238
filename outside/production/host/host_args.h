#pragma once
// The host's command line: "Socket=N Dir=FOLDER /visible|/invisible", in any order;
// Socket is optional (without it the engine listens for its box itself).
#include <optional>
#include <string>
#include <vector>

namespace qbx::host {

struct HostArgs {
  std::optional<int> socket;  // the hand-over pipe's descriptor
  std::string socket_text;    // as given, for the engine
  std::string dir;            // the work folder
  bool visible = false;
  std::string command_line;   // every argument, joined by blanks
};

// Nothing when Dir= is missing or Socket= is not a plain decimal descriptor.
std::optional<HostArgs> ParseHostArgs(const std::vector<std::string>& argv);

}  // namespace qbx::host
