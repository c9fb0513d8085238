// The registry's .reg reader: any bytes either parse or give an error; what parses writes
// back to a text that parses to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sys/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qbx::sys::parse_reg_file(text, "HKEY_LOCAL_MACHINE");
  if (!parsed) return 0;
  std::string once = qbx::sys::format_reg_file(**parsed, "HKEY_LOCAL_MACHINE");
  auto again = qbx::sys::parse_reg_file(once, "HKEY_LOCAL_MACHINE");
  if (!again) std::abort();
  if (qbx::sys::format_reg_file(**again, "HKEY_LOCAL_MACHINE") != once) std::abort();
  return 0;
}
