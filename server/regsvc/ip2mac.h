#pragma once
#include <cstdint>

namespace zelsms {

// Copies the hardware address of each adapter that has the dotted address ip (the last
// match wins), writing "[GOT MAC] ..." for each match and then "quirt IP2MAC" to standard
// output. When the adapter list cannot be read, mac is left as it is.
void IP2MAC(const char* ip, std::uint8_t mac[6]);

}  // namespace zelsms
