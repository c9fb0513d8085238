#pragma once
// The remote control's keys by name, as the box sends their codes.
#include <optional>
#include <string>
#include <vector>

namespace qbx::box {

struct RemoteKey {
  const char* name;
  int code;
};

// Every named key, in the order help lists them.
const std::vector<RemoteKey>& remote_keys();

// A key by name (any letter case; the number keys are num0 to num9) or by its code 0..255.
std::optional<int> parse_remote_key(const std::string& text);

}  // namespace qbx::box
