// The overlay's layout file is copied into every work folder, where anyone may change it:
// any bytes must leave a layout whose values are bounded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uiengine/osd/osd_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string folder = [] {
    char name[] = "/tmp/qbx-osd-layout-XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  const std::string path = folder + "/OSDGraphicPositions.xml";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qbx::uiengine::OsdLayout layout;
  qbx::uiengine::LoadLayout(layout, folder, path);
  for (int v : {layout.TitlePositionX, layout.TimePositionY, layout.ProgressLength, layout.VolumeBarY}) {
    if (v < -65536 || v > 65536) __builtin_trap();
  }
  for (float v : {layout.TitleFontSize, layout.DurationFontSize, layout.ProgressBarWidth}) {
    if (!(v >= 0 && v <= 1000)) __builtin_trap();
  }
  return 0;
}
