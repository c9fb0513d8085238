#pragma once
// The page's settings text: "NAME=value" tokens separated by "?", applied to a settings
// block. The first name of the list that occurs in a token decides what it sets.
#include <string_view>

#include "uiengine/settings/settings_block.h"

namespace qbx::uiengine {

struct SettingsText {
  SettingsBlock block;
  bool full_save = false;      // an "Option" token with the value 1
  bool language_set = false;   // a "LANGUAGE" token: the caller names the language
};

// Applies the text to a copy of base and returns it; base's fields that no token
// names stay as they are.
SettingsText ApplySettingsText(std::string_view text, const SettingsBlock& base);

// The decimal number at the start of text as _wtoi reads it (blanks, a sign, digits),
// held to the 32-bit range; 0 when there is none.
int DecimalValue(std::string_view text);

}  // namespace qbx::uiengine
