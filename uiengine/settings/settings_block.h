#pragma once
// The engine's per-box settings in memory (the file form is ConfigurationSet.xml).
#include <cstdint>
#include <string>

#include "uiengine/box/box_config.h"

namespace qbx::uiengine {

struct SettingsBlock {
  std::int32_t VideoThumbnail = 0;
  std::string LanguageName;  // upper case: ENGLISH, GERMAN, ...
  std::int32_t Language = 0;  // -1: take it from the user's locale
  std::int32_t SkipInterval = 0;
  std::int32_t SlideShowInterval = 0;
  std::int32_t SortCode = 0;  // 10 x sort kind, + 5 when ascending
  BoxConfig box;
  bool operator==(const SettingsBlock&) const = default;
};

}  // namespace qbx::uiengine
