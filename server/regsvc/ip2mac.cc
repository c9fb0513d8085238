/*
 * Finds which adapter holds a given dotted address by joining the adapter list with the address
 * table on the adapter index, and copies that adapter's hardware address out.
 */
#include "server/regsvc/ip2mac.h"

#include <cstdio>
#include <cstring>

#include "platform/net/adapters.h"
#include "server/net/socklib.h"

namespace zelsms {

void IP2MAC(const char* ip, std::uint8_t mac[6]) {
  auto adapters = qbx::net::adapter_list();
  if (!adapters) {
    std::fputs("Call to GetAdaptersInfo failed.\n", stdout);
  } else {
    std::uint32_t addr = dotted_addr(ip);
    auto rows = qbx::net::address_table();
    for (const auto& a : *adapters) {
      // Without an address table no adapter matches, so mac is left as it is, and the closing line
      // is still written.
      if (!rows) break;
      for (const auto& row : *rows) {
        if (row.index != a.index || row.addr != addr) continue;
        std::memcpy(mac, a.hw, 6);
        std::printf("[GOT MAC] IP=%s, MAC=%02X-%02X-%02X-%02X-%02X-%02X\n", ip, mac[0], mac[1], mac[2], mac[3],
                    mac[4], mac[5]);
      }
    }
  }
  std::fputs("quirt IP2MAC", stdout);
  std::fflush(stdout);
}

}  // namespace zelsms
