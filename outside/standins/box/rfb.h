#pragma once
// The box's side of the RFB 3.3 handshake that opens the UI connection.
#include <cstdint>
#include <string>
#include <vector>

#include "common/tcp/rfb_wire.h"
#include "outside/standins/box/connection.h"
#include "platform/base/result.h"

namespace qbx::box {

// Longest desktop name taken from a server; a longer one is refused, not read.
constexpr std::uint32_t kMaxDesktopName = 1024;

struct RfbServerAnswer {
  std::string version;   // the server's 12-byte ProtocolVersion, as sent
  std::uint32_t security_type = 0;
  common::rfb::ServerInit init;
  std::string name;
  std::vector<std::uint8_t> received;  // every byte the server sent, in order
};

// Sends "RFB 003.003\n" and a ClientInit with the given shared flag; the server's answer,
// or why the handshake failed.
Result<RfbServerAnswer> rfb_handshake(Connection& conn, int timeout_ms, bool shared = true);

}  // namespace qbx::box
