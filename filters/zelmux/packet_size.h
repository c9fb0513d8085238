#pragma once
// The pack size setting: HKLM "Software\Tarnwick\zelMPEGMuxer", value "PacketSize".
#include <cstdint>

namespace zelmux {

constexpr uint32_t kPacketSizeCompact = 0;  // packs of 2048 bytes
constexpr uint32_t kPacketSizeDvd = 2048;
constexpr uint32_t kPacketSizeSvcd = 2324;

bool is_packet_size(uint32_t size);
// The setting, or 2048 when it is missing, not 4 bytes or not one of the three sizes.
uint32_t read_packet_size();

}  // namespace zelmux
