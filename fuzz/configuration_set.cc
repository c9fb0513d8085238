// A box's settings document, read into a settings block.
#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "uiengine/settings/configuration_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Oversized documents are skipped before any parsing.
  if (size > qbx::uiengine::kMaxConfigurationBytes) return 0;
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size)) return 0;
  qbx::uiengine::SettingsBlock block;
  qbx::uiengine::ReadConfigurationValues(doc, block);
  // The OSD timer value just read is written back into the same document, which also exercises the
  // setter on any parsed tree.
  qbx::uiengine::SetConfigurationValue(doc, "OSDTIMER", block.box.int32(qbx::uiengine::box_config::kOsdTimer));
  return 0;
}
