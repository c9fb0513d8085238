#pragma once
// The page-script call record that the engine hands the host window with a copy-data
// call: four fields of 260 UTF-16 units (function name, three arguments), each
// terminated within its field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qbx::browser {

namespace script_call {
constexpr std::size_t kFieldUnits = 260;
constexpr std::size_t kFieldBytes = kFieldUnits * 2;
constexpr std::size_t kFunction = 0;
constexpr std::size_t kArgument1 = kFieldBytes;       // 520
constexpr std::size_t kArgument2 = 2 * kFieldBytes;   // 1040
constexpr std::size_t kArgument3 = 3 * kFieldBytes;   // 1560
constexpr std::size_t kSize = 4 * kFieldBytes;        // 2080
constexpr std::uintptr_t kCopyDataKind = 1;           // dwData of the copy-data call
static_assert(kSize == 2080);
}  // namespace script_call

struct ScriptCall {
  std::string function;
  std::array<std::string, 3> arguments;
};

using ScriptCallBytes = std::array<std::uint8_t, script_call::kSize>;

// Each text is cut to 259 units and terminated; the rest of its field is zero.
ScriptCallBytes PackScriptCall(std::string_view function, std::string_view argument1,
                               std::string_view argument2, std::string_view argument3);
// Nothing when the record is not exactly 2080 bytes. A field without a terminator
// is read up to its 259th unit.
std::optional<ScriptCall> UnpackScriptCall(std::span<const std::uint8_t> record);

}  // namespace qbx::browser
