// PNG files come from the work folder, which the layout file and anyone may fill: any
// bytes must either decode within the size limits or be refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string path = [] {
    char name[] = "/tmp/qbx-png-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto image = qbx::gdi::load_png(path);
  if (image && image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) __builtin_trap();
  return 0;
}
