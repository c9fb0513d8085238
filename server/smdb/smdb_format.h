#pragma once
// smdb.dat: the resume-position history on disk. Little-endian; a 16-byte header, then
// the records, the most recently recorded first.
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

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

using qbx::base::get_le32;
using qbx::base::get_le64;
using qbx::base::put_le32;
using qbx::base::put_le64;

}  // namespace zelsms::smdb_format
