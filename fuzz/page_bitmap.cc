// A page bitmap as the host's capture hands it on: stored, compared with the held one,
// and encoded as a screen update, without reading outside it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "uiengine/screen/capture_buffer.h"
#include "uiengine/screen/screen_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::uiengine;
  static CCaptureBuffer buffer;
  static ScreenEncoder encoder;
  static bool created = buffer.Create(1 << 20, nullptr, 0);
  (void)created;
  buffer.SetBuffer(data, static_cast<std::uint32_t>(size), 0, 0, 0, 1, kKindPage);
  buffer.SetBuffer(data, static_cast<std::uint32_t>(size), 0, 0, 0, 1, kKindPage);
  encoder.DrawRfbWin(std::span(data, size), kKindPage);
  return 0;
}
