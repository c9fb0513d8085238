#pragma once
// smdb.dat: the resume-position history on disk. Little-endian; a 16-byte header, then
// the records, the most recently recorded first.
#include <cstddef>
#include <cstdint>

namespace zelsms::smdb_format {

constexpr std::uint32_t kTag = 0xDBDBDBDB;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kOffTag = 0;
constexpr std::size_t kOffRecordSize = 4;
constexpr std::size_t kOffCount = 8;
constexpr std::size_t kOffTime = 12;  // seconds since 1970, UTC

constexpr std::size_t kRecordSize = 1072;
constexpr std::size_t kRecOffName = 0;
constexpr std::size_t kNameSize = 1024;
constexpr std::size_t kRecOffDropOff = 1032;  // signed 64-bit byte position
// 1024..1031, 1040..1059 unused; 1060..1071 hold in-memory links, meaningless on disk.
static_assert(kRecOffDropOff + 8 <= kRecordSize);
static_assert(kRecOffName + kNameSize <= kRecOffDropOff);

inline std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::int64_t get_le64(const std::uint8_t* p) {
  std::uint64_t v = get_le32(p) | static_cast<std::uint64_t>(get_le32(p + 4)) << 32;
  return static_cast<std::int64_t>(v);
}
inline void put_le64(std::uint8_t* p, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  put_le32(p, static_cast<std::uint32_t>(u));
  put_le32(p + 4, static_cast<std::uint32_t>(u >> 32));
}

}  // namespace zelsms::smdb_format
