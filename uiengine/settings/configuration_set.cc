/*
 * Moves settings between the XML settings document and a SettingsBlock through the kSettings
 * table. Each table entry ties a set element's id to one place in the block: a byte or 32-bit
 * value at an offset in the box configuration, or an int32 member reached through a member
 * pointer. Loading reads each element's "selected" attribute, found by an XPath query, over the
 * block's current value, and then takes the subtitle mode from the registry. Saving parses the
 * existing file again, rewrites the selected attributes of elements already present, stores a
 * subtitle size derived from the mode in the registry, and writes the whole document back.
 */
#include "uiengine/settings/configuration_set.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/utility/utility.h"
#include "common/xml/list_document.h"
#include "platform/base/regular_file.h"

namespace qbx::uiengine {
namespace {

namespace bc = box_config;
using common::CUtility;

// Chooses which of a Setting's two locations is used: offset for Byte and Int32, member for
// Member.
enum class Field { Byte, Int32, Member };

struct Setting {
  const char* id;
  Field field;
  std::size_t offset;                 // in the box block
  std::int32_t SettingsBlock::*member;  // the others
};

// In the order they are read.
const Setting kSettings[] = {
    {"VIDEOFORMAT", Field::Byte, bc::kVideoFormat, nullptr},
    {"VIDEOOUTPUT", Field::Byte, bc::kVideoOutput, nullptr},
    {"FLICKERCONTROL", Field::Byte, bc::kFlickerControl, nullptr},
    {"ASPECTRATIO", Field::Byte, bc::kAspectRatio, nullptr},
    {"VIDEOTHUMBNAIL", Field::Member, 0, &SettingsBlock::VideoThumbnail},
    {"LANGUAGE", Field::Member, 0, &SettingsBlock::Language},
    {"SCREENSAVER", Field::Byte, bc::kScreenSaver, nullptr},
    {"SCREENSAVERDELAY", Field::Int32, bc::kScreenSaverDelay, nullptr},
    {"OSDTIMER", Field::Int32, bc::kOsdTimer, nullptr},
    {"SKIPINTERVAL", Field::Member, 0, &SettingsBlock::SkipInterval},
    {"SLIDESHOWINTERVAL", Field::Member, 0, &SettingsBlock::SlideShowInterval},
    {"SORTORDER", Field::Member, 0, &SettingsBlock::SortCode},
    {"USERCUSTOMSUBTITLESIZE", Field::Int32, bc::kUserCustomSubtitleSize, nullptr},
};

// Saved by the full save only, in this order; every save writes the box values.
const char* const kFullSaveOnly[] = {"VIDEOTHUMBNAIL", "LANGUAGE", "SCREENSAVER", "SCREENSAVERDELAY",
                                     "OSDTIMER", "SKIPINTERVAL", "SLIDESHOWINTERVAL", "SORTORDER"};
const char* const kAlwaysSaved[] = {"VIDEOFORMAT", "VIDEOOUTPUT", "FLICKERCONTROL", "ASPECTRATIO",
                                    "USERCUSTOMSUBTITLESIZE"};

// Linear search by id. An id not in the table gives the first entry, VIDEOFORMAT; both save lists
// name only ids that are in the table.
const Setting& SettingOf(const char* id) {
  for (const Setting& s : kSettings) {
    if (std::string_view(s.id) == id) return s;
  }
  return kSettings[0];
}

std::int32_t Read(const SettingsBlock& block, const Setting& s) {
  switch (s.field) {
    case Field::Byte: return block.box.byte(s.offset);
    case Field::Int32: return block.box.int32(s.offset);
    case Field::Member: return block.*s.member;
  }
  return 0;
}

void Write(SettingsBlock& block, const Setting& s, std::int32_t value) {
  switch (s.field) {
    // Only the low byte is stored, so 258 from the document becomes 2.
    case Field::Byte: block.box.set_byte(s.offset, static_cast<std::uint8_t>(value & 0xFF)); break;
    case Field::Int32: block.box.set_int32(s.offset, value); break;
    case Field::Member: block.*s.member = value; break;
  }
}

// As _wtoi: leading blanks, a sign, digits; 0 when there are none.
std::int32_t ToInt(const char* text) {
  errno = 0;
  // strtoll skips leading white space, takes a sign and stops at the first non-digit, so " -12x"
  // gives -12 and text with no digits gives 0. Results beyond the 32-bit range are clamped to
  // INT_MAX or INT_MIN.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

pugi::xml_attribute Selected(pugi::xml_node root, const char* id) {
  char query[96];
  // Matches the first set element anywhere below root, at any depth, whose id attribute equals id.
  std::snprintf(query, sizeof query, "//set[@id = \"%s\"]", id);
  pugi::xpath_node found = root.select_node(query);
  // When nothing matches, node() is a null node and its attribute is empty, which converts to
  // false in the callers.
  return found.node().attribute("selected");
}

// Declarations, comments, processing instructions and whitespace-only text are kept as nodes so a
// save writes them back. Together with format_raw and format_no_declaration, the file keeps its
// own layout and its own declaration, written once.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_ws_pcdata;

bool LoadDocument(const std::string& path, pugi::xml_document& doc) {
  // Reads at most kMaxConfigurationBytes. A missing, unreadable or non-regular file such as a FIFO
  // gives no bytes, and the function returns false.
  auto bytes = base::read_regular_file(path, kMaxConfigurationBytes);
  if (!bytes) return false;
  pugi::xml_parse_result result = doc.load_buffer(bytes->data(), bytes->size(), kParseOptions);
  // A parse failure is traced with pugixml's description and reported as false.
  if (!result) CUtility::Trace("COM Error=%s", result.description());
  return static_cast<bool>(result);
}

// Maps the subtitle mode to the registry size: fixed sizes for modes 0 to 3, twice the custom size
// for mode 4 (15 gives 30). Any other mode sets known to false, so the caller writes no size.
int SubtitleSize(std::int32_t mode, std::int32_t custom, bool* known) {
  *known = true;
  switch (mode) {
    case 0: return 0;
    case 1: return 20;
    case 2: return 26;
    case 3: return 34;
    case 4: return custom * 2;
    default: *known = false; return 0;
  }
}

}  // namespace

int SetConfigurationValue(pugi::xml_node root, const char* id, std::int32_t value) {
  // Only an existing attribute is overwritten; nothing is created, and the result is 1 either way.
  if (pugi::xml_attribute selected = Selected(root, id)) selected.set_value(std::to_string(value).c_str());
  return 1;
}

int GetConfigurationValue(pugi::xml_node root, const char* id, std::int32_t* value) {
  // value keeps what it held when the element or attribute is missing, which lets callers preload
  // a default.
  if (pugi::xml_attribute selected = Selected(root, id)) *value = ToInt(selected.value());
  return 1;
}

void ReadConfigurationValues(pugi::xml_node root, SettingsBlock& block) {
  for (const Setting& s : kSettings) {
    // Seeding with the block's current value means an absent element or attribute leaves the field
    // as it was after Write.
    std::int32_t value = Read(block, s);
    GetConfigurationValue(root, s.id, &value);
    Write(block, s, value);
  }
}

void LoadConfigurationSet(const std::string& path, SettingsBlock& block) {
  pugi::xml_document doc;
  // An unreadable document skips the values but not the registry step below.
  if (LoadDocument(path, doc)) ReadConfigurationValues(doc, block);
  DWORD mode = 0;
  if (CUtility::GetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, kSubtitleModeValue, &mode)) {
    block.box.set_int32(bc::kSubtitleMode, static_cast<std::int32_t>(mode));
  } else {
    block.box.set_int32(bc::kSubtitleMode, 1);
    CUtility::SetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, kSubtitleModeValue, 1);
  }
}

int SaveConfigurationSet(const std::string& path, SettingsBlock& block, int mode) {
  pugi::xml_document doc;
  // Returns 0 before touching the file or the registry when the existing document cannot be read
  // or parsed.
  if (!LoadDocument(path, doc)) return 0;
  if (mode == 1) {
    // Mode 1 first writes the eight settings of kFullSaveOnly; any other mode writes none of them.
    for (const char* id : kFullSaveOnly) SetConfigurationValue(doc, id, Read(block, SettingOf(id)));
  }
  for (const char* id : kAlwaysSaved) SetConfigurationValue(doc, id, Read(block, SettingOf(id)));

  DWORD subtitle = 0;
  // The registry's mode, when present, replaces the block's before the size is derived, which is
  // why block is not const.
  if (CUtility::GetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, kSubtitleModeValue, &subtitle)) {
    block.box.set_int32(bc::kSubtitleMode, static_cast<std::int32_t>(subtitle));
  }
  bool known = false;
  const int size = SubtitleSize(block.box.int32(bc::kSubtitleMode), block.box.int32(bc::kUserCustomSubtitleSize),
                                &known);
  // An unknown mode such as 7 leaves the registry size as it was.
  if (known) {
    CUtility::SetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, kSubtitleSizeValue, static_cast<DWORD>(size));
  }

  // UTF-8, through a temporary file: a failed write keeps the old settings.
  std::ostringstream text;
  // No indentation is added, so the whitespace kept by parsing is the layout that gets written.
  doc.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return common::save_bytes(text.str(), path) ? 1 : 0;
}

}  // namespace qbx::uiengine
