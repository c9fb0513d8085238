/*
 * Formats six bytes as upper-case hex pairs joined by dashes; the buffer holds exactly those 17
 * characters and the terminator.
 */
#include "platform/base/mac_text.h"

#include <cstdio>

namespace qbx::base {

std::string mac_to_identity(const std::uint8_t mac[kMacLength]) {
  char buf[kIdentityLength + 1];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

}  // namespace qbx::base
