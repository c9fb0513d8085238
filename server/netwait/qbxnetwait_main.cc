// qbxnetwait SECONDS: waits until zelsms would find a network interface to serve boxes on
// (an Ethernet interface with an IPv4 address), at most SECONDS (0: only looks), and ends
// at once when one is there. Exit codes: 0 there is one, 1 none came in time, 2 bad
// arguments or the interfaces cannot be watched.
//
// qbxnetwait --after-none: beside a zelsms about to start, which serves nothing for good
// where it finds no such interface. Looks once, then tells the service manager it is ready
// (sd_notify), so that zelsms, ordered after it, finds what it found or what came since.
// Ends with 0 at once when there is one; else waits for one without limit, says so, and
// ends with 3: zelsms started without one and is to be started again. 2 as above.
#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/netwait/netwait.h"

namespace {

constexpr long kMaxSeconds = 24L * 3600;
constexpr int kCameAfterNone = 3;

int usage() {
  std::fputs("usage: qbxnetwait SECONDS (0 to 86400) | qbxnetwait --after-none\n", stderr);
  return 2;
}

int cannot_watch(const qbx::Error& error) {
  std::fprintf(stderr, "qbxnetwait: cannot watch the network interfaces: %s\n", error.message.c_str());
  return 2;
}

int after_none() {
  bool there_at_first = false;
  auto found = qbx::tools::wait_for_serving_interface(qbx::tools::kNoLimit, [&](bool there) {
    there_at_first = there;
    sd_notify(0, "READY=1");
  });
  if (!found) return cannot_watch(found.error());
  if (there_at_first) return 0;
  std::fputs("qbxnetwait: an Ethernet interface has an IPv4 address now; zelsms started without one and serves "
             "nothing: it is started again\n",
             stderr);
  return kCameAfterNone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string text = argv[1];
  if (text == "--after-none") return after_none();
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end || seconds > kMaxSeconds) {
    return usage();
  }
  auto found = qbx::tools::wait_for_serving_interface(std::chrono::seconds(seconds));
  if (!found) return cannot_watch(found.error());
  return *found ? 0 : 1;
}
