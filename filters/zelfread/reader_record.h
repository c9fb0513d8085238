#pragma once
// The reader filter's record in a saved graph (after the persistence base's version
// prefix): the file name in UTF-16LE and a value kept for the writer's application.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelfread::record_format {

constexpr std::size_t kRecordSize = 1052;
constexpr std::size_t kOffName = 0;
constexpr std::size_t kNameChars = 260;  // terminator included
constexpr std::size_t kOffUnused = 520;  // 520 zero bytes, ignored when loading
constexpr std::size_t kOffReading = 1040; // IsReading at saving, ignored when loading
constexpr std::size_t kOffZero = 1044;
constexpr std::size_t kOffKept = 1048;
static_assert(kOffName + kNameChars * 2 == kOffUnused);
static_assert(kOffKept + 4 == kRecordSize);

struct Record {
  std::u16string name;  // at most 259 characters
  std::uint32_t reading = 0;
  std::uint32_t kept = 0;
};

// A longer name is cut to 259 characters.
void encode(const Record& record, std::uint8_t* out);
// Nothing when the name has no terminator within its 260 characters.
std::optional<Record> decode(const std::uint8_t* in);

}  // namespace zelfread::record_format
