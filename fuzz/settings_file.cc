// settings.dat is a file any user may edit: the parser must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelsms::HdsConf conf;
  zelsms::getentry(std::string_view(reinterpret_cast<const char*>(data), size), conf);
  if (conf.DC_FLIMG.size() > zelsms::kMaxImageName || conf.SSRV_ROOT.size() > zelsms::kMaxRootFolder) {
    __builtin_trap();
  }
  return 0;
}
