// The transcoder's error codes that the box shows with a text of their own.
#include <cstdint>

#include "server/stream/transcode_session.h"

namespace zelsms {
namespace {

// One transcoder result and the box status shown for it.
struct StatusRow {
  std::uint32_t hresult;
  std::uint8_t status;
};

// Looked up by exact value, first match wins; several results share one status.
constexpr StatusRow kTranscodeStatusTable[] = {
    {0xA0140006, 53}, {0xA0140007, 53}, {0xA014000D, 54}, {0xA014000E, 54}, {0xA014000F, 55},
    {0xA0140010, 55}, {0xA0140011, 56}, {0xA0140012, 56}, {0xA0140013, 57}, {0xA0140014, 57},
    {0xA0140015, 58}, {0xA0140016, 58}, {0xA0140017, 58}, {0xA014001B, 59}, {0xA014001C, 59},
    {0xA014001D, 60}, {0xA014001E, 60}, {0xA0140022, 61}, {0xA0140023, 61}, {0xA0140027, 62},
    {0xA0140028, 63}, {0xA0140029, 64}, {0xA014002A, 64}, {0xA014002B, 64}, {0xA014002C, 64},
    {0xA014002D, 64}, {0xA0140030, 65}, {0xA0140045, 66}, {0xA0140046, 67}, {0xA0140047, 68},
    {0xA0140048, 69}, {0xA0140049, 70}, {0xA014004B, 71}, {0xA014004C, 72}, {0xA0140054, 74},
};
// Keeps the row count fixed at 35, so adding or removing a row means changing this too.
static_assert(sizeof kTranscodeStatusTable / sizeof kTranscodeStatusTable[0] == 35);

constexpr std::uint8_t kStatusTranscodeFailed = 50;

}  // namespace

std::uint8_t tr_status_from_hresult(HRESULT hr) {
  // Success maps to status 0, not to a table row.
  if (hr == 0) return 0;
  for (const StatusRow& row : kTranscodeStatusTable) {
    // Compared as unsigned, so the high-bit results match the table as written.
    if (static_cast<std::uint32_t>(hr) == row.hresult) return row.status;
  }
  return kStatusTranscodeFailed;
}

}  // namespace zelsms
