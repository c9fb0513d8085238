#include "platform/dshow/ffmpeg/asf_layout.h"

#include <cstring>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/dshow/ffmpeg/demux.h"

namespace qbx::dshow::av {
namespace {

// GUIDs as they lie in the file (the first three fields little-endian).
constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// An object: its GUID and its size with this header (64-bit).
constexpr size_t kObjectHeader = 24;
// The Header Object's own fields: the object count (32-bit) and two reserved bytes.
constexpr size_t kHeaderFields = kObjectHeader + 6;
// In the File Properties Object, from its start.
constexpr size_t kPlayDurationAt = 64;  // 100 ns
constexpr size_t kPrerollAt = 80;       // ms
constexpr size_t kFlagsAt = 88;
constexpr size_t kFilePropertiesSize = 104;
constexpr uint32_t kBroadcast = 0x01;
// The header is read no further than this: its objects come first and are small.
constexpr size_t kMostHeader = 1 << 20;

}  // namespace

int64_t read_asf_duration(ByteSource& source) {
  std::vector<uint8_t> head(kMostHeader);
  size_t got = 0;
  while (got < head.size()) {
    const int n = source.read(int64_t(got), head.data() + got, int(head.size() - got));
    if (n <= 0) break;
    got += size_t(n);
  }
  if (got < kHeaderFields || std::memcmp(head.data(), kHeaderObject, 16) != 0) return -1;
  const uint64_t header_size = base::get_le64(head.data() + 16);
  const size_t end = header_size < got ? size_t(header_size) : got;
  for (size_t at = kHeaderFields; at + kObjectHeader <= end;) {
    const uint64_t size = base::get_le64(head.data() + at + 16);
    if (size < kObjectHeader || size > end - at) return -1;
    if (std::memcmp(head.data() + at, kFileProperties, 16) == 0) {
      if (size < kFilePropertiesSize) return -1;
      const uint8_t* p = head.data() + at;
      const uint64_t play = base::get_le64(p + kPlayDurationAt), preroll = base::get_le64(p + kPrerollAt);
      if (base::get_le32(p + kFlagsAt) & kBroadcast) return -1;
      constexpr uint64_t kMsUnits = 10000, kMost = uint64_t(INT64_MAX);
      if (play > kMost || preroll > kMost / kMsUnits || preroll * kMsUnits >= play) return -1;
      return int64_t(play - preroll * kMsUnits);
    }
    at += size_t(size);
  }
  return -1;
}

}  // namespace qbx::dshow::av
