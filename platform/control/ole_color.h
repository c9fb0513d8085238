#pragma once
// OLE_COLOR: 0x00BBGGRR is a colour, 0x800000nn is system colour nn; other high bytes
// (palette entries) are refused.
#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/gdi/bitmap.h"

using OLE_COLOR = std::uint32_t;

namespace qbx::control {

constexpr OLE_COLOR kSysColorFlag = 0x80000000;
// COLOR_* indices that the controls use.
constexpr int kColorWindow = 5;
constexpr int kColorWindowText = 8;
constexpr int kColorBtnFace = 15;
constexpr int kColorBtnShadow = 16;
constexpr int kColorHighlight = 13;
constexpr int kColorHighlightText = 14;

// Windows' classic colour for index 0-30; black for others.
gdi::ColorRef sys_color(int index);

}  // namespace qbx::control

// E_INVALIDARG for an unknown system index or a palette colour.
HRESULT OleTranslateColor(OLE_COLOR color, void* palette, qbx::gdi::ColorRef* out);
