// The head of a station file and an entry's name, as the offline transcoder reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/offlinetranscode/entry_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size < 1000 ? size : 1000);
  const std::string text = qbx::offline::station_text(bytes, "/m/s.qbx");
  if (text.size() > bytes.size() && text != "/m/s.qbx") __builtin_trap();
  const auto out = qbx::offline::output_name(bytes);
  if (!out.name.empty() && out.name.size() > bytes.size()) __builtin_trap();
  (void)qbx::offline::favorite_label(bytes);
  return 0;
}
