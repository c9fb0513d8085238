/*
 * Splits the page's settings text at each question mark and applies every non-empty token to a
 * copy of a base SettingsBlock. A token is matched against kNames in table order by substring
 * search, and the first name found decides the field. The number after that name, read by
 * DecimalValue, is stored under the field's own rule, and some values are ignored. Besides the
 * block, the result records whether an Option token asked for a full save and whether a LANGUAGE
 * token appeared.
 */
#include "uiengine/settings/settings_text.h"

#include <climits>
#include <cstdint>

namespace qbx::uiengine {
namespace {

namespace bc = box_config;

enum class Name {
  Option, VIDEOFORMAT, VIDEOOUTPUT, FLICKERCONTROL, ASPECTRATIO, VIDEOTHUMBNAIL,
  SKIPINTERVAL, SLIDESHOWINTERVAL, SCREENSAVERDELAY, SCREENSAVER, OSDTIMER, SORTORDER,
  LANGUAGE, USERCUSTOMSUBTITLESIZE
};

struct NameEntry {
  std::string_view text;
  Name name;
};

// Order matters: "SCREENSAVERDELAY" is looked for before "SCREENSAVER".
constexpr NameEntry kNames[] = {
    {"Option", Name::Option},
    {"VIDEOFORMAT", Name::VIDEOFORMAT},
    {"VIDEOOUTPUT", Name::VIDEOOUTPUT},
    {"FLICKERCONTROL", Name::FLICKERCONTROL},
    {"ASPECTRATIO", Name::ASPECTRATIO},
    {"VIDEOTHUMBNAIL", Name::VIDEOTHUMBNAIL},
    {"SKIPINTERVAL", Name::SKIPINTERVAL},
    {"SLIDESHOWINTERVAL", Name::SLIDESHOWINTERVAL},
    {"SCREENSAVERDELAY", Name::SCREENSAVERDELAY},
    {"SCREENSAVER", Name::SCREENSAVER},
    {"OSDTIMER", Name::OSDTIMER},
    {"SORTORDER", Name::SORTORDER},
    {"LANGUAGE", Name::LANGUAGE},
    {"USERCUSTOMSUBTITLESIZE", Name::USERCUSTOMSUBTITLESIZE},
};

// Applies at most one name per token, because the loop returns after the first entry whose text
// occurs anywhere in it. For example, "xSKIPINTERVAL= +42tail" sets SkipInterval to 42.
void ApplyToken(std::string_view token, SettingsText& out) {
  for (const auto& entry : kNames) {
    auto at = token.find(entry.text);
    if (at == std::string_view::npos) continue;
    // The value starts one character after the name (past the equals sign).
    auto from = at + entry.text.size() + 1;
    // A token that ends with the name, such as "SKIPINTERVAL", yields 0, which SKIPINTERVAL then
    // rejects.
    int value = from < token.size() ? DecimalValue(token.substr(from)) : 0;
    SettingsBlock& b = out.block;
    // Byte fields keep the low byte, so 257 stores 1.
    auto low_byte = static_cast<std::uint8_t>(value);
    switch (entry.name) {
      // Only the values 1 to 4 change the type and reset bytes; any other Option value changes
      // nothing.
      case Name::Option:
        if (value == 1) {
          b.box.set_byte(bc::kType, bc::CC_COMMAND);
          b.box.set_byte(bc::kReset, 0);
          out.full_save = true;
        } else if (value == 2) {
          b.box.set_byte(bc::kType, bc::CC_COMMAND);
          b.box.set_byte(bc::kReset, 1);
        } else if (value == 3) {
          b.box.set_byte(bc::kType, bc::CC_TEST);
          b.box.set_byte(bc::kReset, 0);
        } else if (value == 4) {
          b.box.set_byte(bc::kType, bc::CC_CANCEL);
          b.box.set_byte(bc::kReset, 0);
        }
        break;
      case Name::VIDEOFORMAT: b.box.set_byte(bc::kVideoFormat, low_byte); break;
      case Name::VIDEOOUTPUT: b.box.set_byte(bc::kVideoOutput, low_byte); break;
      case Name::FLICKERCONTROL: b.box.set_byte(bc::kFlickerControl, low_byte); break;
      case Name::ASPECTRATIO: b.box.set_byte(bc::kAspectRatio, low_byte); break;
      case Name::VIDEOTHUMBNAIL: b.VideoThumbnail = value == 1 ? 1 : 0; break;
      // A field guarded by a comparison keeps its old value when the test fails, so
      // SKIPINTERVAL=-5 leaves the base's value.
      case Name::SKIPINTERVAL: if (value > 0) b.SkipInterval = value; break;
      case Name::SLIDESHOWINTERVAL: if (value > 0) b.SlideShowInterval = value; break;
      case Name::SCREENSAVERDELAY: if (value > 0) b.box.set_int32(bc::kScreenSaverDelay, value); break;
      case Name::SCREENSAVER: if (value >= 0) b.box.set_byte(bc::kScreenSaver, low_byte); break;
      case Name::OSDTIMER: b.box.set_int32(bc::kOsdTimer, value); break;
      case Name::SORTORDER: if (value >= 0) b.SortCode = value; break;
      case Name::LANGUAGE:
        // Stored without any range check.
        b.Language = value;
        out.language_set = true;
        break;
      case Name::USERCUSTOMSUBTITLESIZE:
        if (value > 0) b.box.set_int32(bc::kUserCustomSubtitleSize, value);
        break;
    }
    return;
  }
}

}  // namespace

int DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT_MAX + 1 keeps long digit runs from overflowing and still lets "-2147483648"
    // reach INT_MIN exactly. The positive cap turns into INT_MAX below, so "99999999999" gives
    // 2147483647.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

SettingsText ApplySettingsText(std::string_view text, const SettingsBlock& base) {
  SettingsText out;
  out.block = base;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('?', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) ApplyToken(text.substr(pos, end - pos), out);
    pos = end + 1;
  }
  return out;
}

}  // namespace qbx::uiengine
