// The page's settings text, applied to a settings block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uiengine/settings/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbx::uiengine::SettingsBlock base;
  base.LanguageName = "ENGLISH";
  auto parsed = qbx::uiengine::ApplySettingsText(std::string_view(reinterpret_cast<const char*>(data), size), base);
  (void)parsed;
  return 0;
}
