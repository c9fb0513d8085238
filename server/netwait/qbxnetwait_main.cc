// qbxnetwait SECONDS: waits until zelsms would find a network interface to serve boxes on
// (an Ethernet interface with an IPv4 address), at most SECONDS (0: only looks), and ends
// at once when one is there. Exit codes: 0 there is one, 1 none came in time, 2 bad
// arguments or the interfaces cannot be watched.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/netwait/netwait.h"

namespace {

constexpr long kMaxSeconds = 24L * 3600;

int usage() {
  std::fputs("usage: qbxnetwait SECONDS (0 to 86400)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string text = argv[1];
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end || seconds > kMaxSeconds) {
    return usage();
  }
  auto found = qbx::tools::wait_for_serving_interface(std::chrono::seconds(seconds));
  if (!found) {
    std::fprintf(stderr, "qbxnetwait: cannot watch the network interfaces: %s\n", found.error().message.c_str());
    return 2;
  }
  return *found ? 0 : 1;
}
