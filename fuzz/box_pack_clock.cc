// A read's data as the box stand-in paces it: the pack clocks of whatever the server sent.
// Every pack header found is read within the data, and the span it gives is in order of
// arrival, not of value, so any pair of clocks is fine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/standins/box/stream_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  (void)qbx::box::pack_clock_span(bytes);
  return 0;
}
