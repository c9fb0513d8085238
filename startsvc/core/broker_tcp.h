#pragma once
// The broker's TCP helpers: the UI connection's helpers with every failure in the
// broker's log, and the MAC of a box from the neighbour table.
#include <cstdint>
#include <string>

namespace qbx::startsvc {

class CUtilityTcp {
 public:
  static int TcpListen(std::uint16_t port);
  // accept_failed: as the common TcpAccept's.
  static int TcpAccept(int listen_socket, std::string* peer_text, std::uint32_t* peer_addr,
                       std::uint16_t* peer_port, bool* accept_failed = nullptr);
  static int TcpPeekTimed(int sock, void* buffer, int count, int timeout_ms);
  // 1 and the box identity of the address (network order), or 0 when the table has no
  // resolved 6-byte hardware address for it.
  static int TcpGetMACFromIP(std::uint32_t addr, std::string& identity);
};

}  // namespace qbx::startsvc
