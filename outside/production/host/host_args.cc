/*
 * Parses the host's argument vector into HostArgs and rebuilds the whole command line on the way.
 */
#include "outside/production/host/host_args.h"

#include <string_view>

#include "common/shared_names.h"

namespace qbx::host {
namespace {

// Accepts only 1 to 9 decimal digits, so the value stays below 10^9 and fits an int. For example
// "12" gives 12, while "-1", "+3" or "" give nothing.
std::optional<int> Descriptor(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<HostArgs> ParseHostArgs(const std::vector<std::string>& argv) {
  HostArgs args;
  bool have_dir = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    // argv[0] is joined into command_line too but is never parsed as an option.
    if (i > 0) args.command_line += ' ';
    args.command_line += arg;
    if (i == 0) continue;
    if (arg.starts_with(names::kHostSocketArg)) {
      args.socket_text = arg.substr(std::string_view(names::kHostSocketArg).size());
      args.socket = Descriptor(args.socket_text);
      // A single malformed Socket= rejects the whole command line.
      if (!args.socket) return std::nullopt;
    } else if (arg.starts_with(names::kHostFolderArg)) {
      args.dir = arg.substr(std::string_view(names::kHostFolderArg).size());
      // The last Dir= decides: "Dir=a Dir=" fails even though an earlier folder was given. Unknown
      // arguments are ignored.
      have_dir = !args.dir.empty();
    } else if (arg == names::kHostVisibleArg) {
      args.visible = true;
    } else if (arg == names::kHostInvisibleArg) {
      args.visible = false;
    }
  }
  if (!have_dir) return std::nullopt;
  return args;
}

}  // namespace qbx::host
