#pragma once
// Whether zelsms would find a network interface to serve boxes on (by zelsms's own test:
// an Ethernet interface with an IPv4 address), now or once one comes.
#include <chrono>

#include "platform/base/result.h"

namespace qbx::tools {

// True as soon as there is such an interface, false when none came within limit (zero:
// only looks). Woken by the kernel's own news of links and addresses, never by a poll. An
// error when the interfaces cannot be watched.
Result<bool> wait_for_serving_interface(std::chrono::milliseconds limit);

}  // namespace qbx::tools
