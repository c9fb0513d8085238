/*
 * Reads the pack size setting from the muxer's key under HKEY_LOCAL_MACHINE, falling back to 2048.
 */
#include "filters/zelmux/packet_size.h"

#include "platform/base/byte_order.h"
#include "platform/sys/registry.h"

namespace zelmux {

bool is_packet_size(uint32_t size) {
  return size == kPacketSizeCompact || size == kPacketSizeDvd || size == kPacketSizeSvcd;
}

uint32_t read_packet_size() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\zelMPEGMuxer", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kPacketSizeDvd;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  const LONG rc = RegQueryValueEx(key, "PacketSize", nullptr, nullptr, data, &size);
  RegCloseKey(key);
  // The value must be exactly 4 bytes and is read little-endian; 2324 and 0 are kept, while 1500
  // becomes 2048.
  if (rc != ERROR_SUCCESS || size != sizeof data) return kPacketSizeDvd;
  const uint32_t value = qbx::base::get_le32(data);
  return is_packet_size(value) ? value : kPacketSizeDvd;
}

}  // namespace zelmux
