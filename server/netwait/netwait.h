#pragma once
// Whether zelsms would find a network interface to serve boxes on (by zelsms's own test:
// an Ethernet interface with an IPv4 address), now or once one comes.
#include <chrono>
#include <functional>

#include "platform/base/result.h"

namespace qbx::tools {

// A limit that never passes.
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

// True as soon as there is such an interface, false when none came within limit (zero:
// only looks). Woken by the kernel's own news of links and addresses, never by a poll. An
// error when the interfaces cannot be watched. looked, when given, is told what the first
// look found, once the news is being listened to (nothing that comes after it is missed).
Result<bool> wait_for_serving_interface(std::chrono::milliseconds limit,
                                        const std::function<void(bool)>& looked = {});

}  // namespace qbx::tools
