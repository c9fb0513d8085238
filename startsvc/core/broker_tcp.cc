/*
 * Wraps the common TCP helpers so their failures go to the broker's LogMessage. It also finds the
 * identity of a box by looking up its IPv4 address in the neighbour table.
 */
#include "startsvc/core/broker_tcp.h"

#include <cerrno>

#include "common/tcp/utility_tcp.h"
#include "platform/base/mac_text.h"
#include "platform/net/neighbour.h"
#include "startsvc/core/log.h"

namespace qbx::startsvc {

int CUtilityTcp::TcpListen(std::uint16_t port) { return common::CUtilityTcp::TcpListen(port, &LogMessage); }

int CUtilityTcp::TcpAccept(int listen_socket, std::string* peer_text, std::uint32_t* peer_addr,
                           std::uint16_t* peer_port, bool* accept_failed) {
  return common::CUtilityTcp::TcpAccept(listen_socket, peer_text, peer_addr, peer_port, &LogMessage,
                                        accept_failed);
}

int CUtilityTcp::TcpPeekTimed(int sock, void* buffer, int count, int timeout_ms) {
  return common::CUtilityTcp::TcpPeekTimed(sock, buffer, count, timeout_ms, &LogMessage);
}

// Returns 0 when the table cannot be read, with ENOMEM logged apart from other errors, or when no
// row fits. identity is written only when 1 is returned.
int CUtilityTcp::TcpGetMACFromIP(std::uint32_t addr, std::string& identity) {
  auto table = net::neighbour_table();
  if (!table) {
    if (table.error().code == ENOMEM) {
      LogMessage("CUtilityTcp::TcpGetMACFromIP==> Failure! arp_find: no mem\n");
    } else {
      LogMessage("CUtilityTcp::TcpGetMACFromIP==> Failure! GetIpNetTable: err[%d]\n", table.error().code);
    }
    return 0;
  }
  // An unresolved row (no answer yet, or a failed one) would give every such box the
  // same all-zero identity: only resolved rows count.
  for (const auto& entry : table.value()) {
    // A row counts only when its address equals addr as given, it holds kMacLength hardware bytes
    // and it is resolved. The first such row decides.
    if (entry.ipv4 != addr || entry.mac_length != base::kMacLength || !net::neighbour_resolved(entry)) {
      continue;
    }
    identity = base::mac_to_identity(entry.mac.data());
    return 1;
  }
  return 0;
}

}  // namespace qbx::startsvc
