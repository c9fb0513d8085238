// A box names the picture it wants in a TFTP read request: any text may arrive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/nameimage/name_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto r = zelsms::parse_name_image_name(name);
  if (r.has_value() != (size >= 32)) __builtin_trap();
  if (r && (r->width < 0 || r->width > 999 || r->height < 0 || r->height > 999 || r->size > 9999)) {
    __builtin_trap();
  }
  return 0;
}
