#pragma once
// The accept loop of the UI port: each box with a known MAC is handed on; a box without
// one is refused. A failing accept() pauses, longer each time, rather than spin; a peer
// that leaves during the first wait costs nothing but its own connection.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sys/event.h"

namespace qbx::startsvc {

// Takes the connected socket in every case.
using LaunchBox = std::function<void(const std::string& peer_text, std::uint16_t peer_port,
                                     const std::string& identity, int sock)>;

// Runs until stop is set; the listening socket stays the caller's.
void accept_boxes(int listening, const sys::Event& stop, const LaunchBox& launch);

// The pause after the given number of failed accepts in a row.
int accept_backoff_ms(int failures);

}  // namespace qbx::startsvc
