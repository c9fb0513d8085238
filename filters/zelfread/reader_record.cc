/*
 * Converts a record to and from its fixed 1052-byte little-endian layout, with the name stored as
 * 16-bit units.
 */
#include "filters/zelfread/reader_record.h"

#include <cstring>

#include "platform/base/byte_order.h"

namespace zelfread::record_format {

void encode(const Record& record, std::uint8_t* out) {
  std::memset(out, 0, kRecordSize);
  // At most 259 units are written, so the zero fill leaves a terminator in the last slot.
  const std::size_t n = std::min(record.name.size(), kNameChars - 1);
  for (std::size_t i = 0; i < n; ++i) qbx::base::put_le16(out + kOffName + 2 * i, record.name[i]);
  qbx::base::put_le32(out + kOffReading, record.reading);
  qbx::base::put_le32(out + kOffKept, record.kept);
}

std::optional<Record> decode(const std::uint8_t* in) {
  Record r;
  for (std::size_t i = 0;; ++i) {
    // Reached after 260 nonzero units.
    if (i == kNameChars) return std::nullopt;
    const char16_t c = qbx::base::get_le16(in + kOffName + 2 * i);
    if (c == 0) break;
    r.name.push_back(c);
  }
  r.reading = qbx::base::get_le32(in + kOffReading);
  r.kept = qbx::base::get_le32(in + kOffKept);
  return r;
}

}  // namespace zelfread::record_format
