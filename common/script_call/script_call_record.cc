/*
 * Packs a function name and three argument texts into one fixed-size record, each field at its own
 * offset as UTF-16 little-endian units, and unpacks such a record back into UTF-8 text. Both
 * directions stop at kFieldUnits - 1 units, so every field ends within its own space.
 */
#include "script_call_record.h"

#include "platform/base/byte_order.h"
#include "platform/base/text.h"

namespace qbx::browser {
namespace {

using namespace script_call;

// The text is cut to kFieldUnits - 1 units. The last unit is never written, so it keeps the zero
// from the record's value-initialisation and ends the field.
void PutField(std::uint8_t* field, std::string_view text) {
  std::u16string units = base::utf8_to_utf16(text);
  if (units.size() > kFieldUnits - 1) units.resize(kFieldUnits - 1);
  for (std::size_t i = 0; i < units.size(); ++i) base::put_le16(field + 2 * i, units[i]);
}

std::string GetField(const std::uint8_t* field) {
  std::u16string units;
  // Reading stops at a zero unit or after kFieldUnits - 1 units, so a field without a terminator
  // is never read into the next field.
  for (std::size_t i = 0; i < kFieldUnits - 1; ++i) {
    char16_t unit = base::get_le16(field + 2 * i);
    if (unit == 0) break;
    units += unit;
  }
  return base::utf16_to_utf8(units);
}

}  // namespace

ScriptCallBytes PackScriptCall(std::string_view function, std::string_view argument1,
                               std::string_view argument2, std::string_view argument3) {
  ScriptCallBytes record{};
  PutField(record.data() + kFunction, function);
  PutField(record.data() + kArgument1, argument1);
  PutField(record.data() + kArgument2, argument2);
  PutField(record.data() + kArgument3, argument3);
  return record;
}

std::optional<ScriptCall> UnpackScriptCall(std::span<const std::uint8_t> record) {
  // A record of any other length is refused.
  if (record.size() != kSize) return std::nullopt;
  ScriptCall call;
  call.function = GetField(record.data() + kFunction);
  call.arguments[0] = GetField(record.data() + kArgument1);
  call.arguments[1] = GetField(record.data() + kArgument2);
  call.arguments[2] = GetField(record.data() + kArgument3);
  return call;
}

}  // namespace qbx::browser
