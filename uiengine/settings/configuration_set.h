#pragma once
// ConfigurationSet.xml, the per-box settings document, and the two subtitle values kept
// in the registry beside it.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "common/shared_names.h"
#include "uiengine/settings/settings_block.h"

namespace qbx::uiengine {

constexpr const char* kSubtitleKey = names::kTranscodeVideoKey;
constexpr char kSubtitleModeValue[] = "subtitle_mode";
constexpr char kSubtitleSizeValue[] = "subtitle_size";
constexpr std::size_t kMaxConfigurationBytes = 1u << 20;  // the template is a few kB

// Fills the block from the document's set elements; leaves it as it is when the file
// cannot be read.
void LoadConfigurationSet(const std::string& path, SettingsBlock& block);
// The set elements' values below root into the block, in the order they are read.
void ReadConfigurationValues(pugi::xml_node root, SettingsBlock& block);
// mode 1: all 13 settings; else the 5 box values. 1 when the file was written.
int SaveConfigurationSet(const std::string& path, SettingsBlock& block, int mode);
// The "selected" attribute of the set element with that id; a missing element or
// attribute changes nothing. Both 1.
int SetConfigurationValue(pugi::xml_node root, const char* id, std::int32_t value);
int GetConfigurationValue(pugi::xml_node root, const char* id, std::int32_t* value);

}  // namespace qbx::uiengine
