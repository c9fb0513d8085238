// A screen update as the box reads it: the 16-byte header, then two blocks. Whatever the
// blocks hold, painting stays inside the screen.
#include <cstddef>
#include <cstdint>
#include <span>

#include "outside/standins/box/ui_screen.h"
#include "platform/base/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::box;
  if (size < update::kHeaderSize + 4) return 0;
  std::span<const std::uint8_t> in(data, size);
  UpdateHeader h = parse_update_header(in.first<update::kHeaderSize>());
  in = in.subspan(update::kHeaderSize);
  std::size_t first = qbx::base::get_be32(in.data()) % (in.size() - 3);
  in = in.subspan(4);
  static Screen screen;
  (void)screen.paint(h, in.first(first), in.subspan(first));
  return 0;
}
