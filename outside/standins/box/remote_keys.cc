/*
 * Maps remote-control key names to codes: a static table built on the first call, and a parser
 * that tries the names without regard to letter case before falling back to a decimal code.
 */
#include "outside/standins/box/remote_keys.h"

#include <strings.h>

#include <cstdlib>

namespace qbx::box {

const std::vector<RemoteKey>& remote_keys() {
  static const std::vector<RemoteKey> keys = {
      {"num0", 1},   {"num1", 2},      {"num2", 3},     {"num3", 4},     {"num4", 5},    {"num5", 6},
      {"num6", 7},   {"num7", 8},      {"num8", 9},     {"num9", 10},       {"enter", 13},  {"rewind", 14},
      {"forward", 15}, {"left", 16},   {"right", 17},   {"up", 18},      {"down", 19},   {"mute", 21},
      {"play", 25},  {"rec", 26},      {"stop", 27},    {"pause", 28},   {"back", 32},   {"exit", 32},
      {"red", 36},   {"green", 37},    {"yellow", 38},  {"blue", 39},    {"skipback", 42}, {"skipforward", 43},
  };
  return keys;
}

std::optional<int> parse_remote_key(const std::string& text) {
  // Without this test an empty text would pass as code 0, since strtol reads nothing and end lands
  // on the terminator.
  if (text.empty()) return std::nullopt;
  // Names are tried first, and the first match wins.
  for (const auto& k : remote_keys())
    if (::strcasecmp(k.name, text.c_str()) == 0) return k.code;
  char* end = nullptr;
  long code = std::strtol(text.c_str(), &end, 10);
  if (*end || code < 0 || code > 255) return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace qbx::box
