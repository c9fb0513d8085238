#include "platform/control/ole_color.h"

#include <array>

namespace qbx::control {
namespace {

// Windows' classic scheme, by COLOR_* index.
constexpr std::array<gdi::ColorRef, 31> kClassic = {
    gdi::rgb(212, 208, 200),  // 0 scroll bar
    gdi::rgb(58, 110, 165),   // 1 background
    gdi::rgb(10, 36, 106),    // 2 active caption
    gdi::rgb(128, 128, 128),  // 3 inactive caption
    gdi::rgb(212, 208, 200),  // 4 menu
    gdi::rgb(255, 255, 255),  // 5 window
    gdi::rgb(0, 0, 0),        // 6 window frame
    gdi::rgb(0, 0, 0),        // 7 menu text
    gdi::rgb(0, 0, 0),        // 8 window text
    gdi::rgb(255, 255, 255),  // 9 caption text
    gdi::rgb(212, 208, 200),  // 10 active border
    gdi::rgb(212, 208, 200),  // 11 inactive border
    gdi::rgb(128, 128, 128),  // 12 app workspace
    gdi::rgb(10, 36, 106),    // 13 highlight
    gdi::rgb(255, 255, 255),  // 14 highlight text
    gdi::rgb(212, 208, 200),  // 15 button face
    gdi::rgb(128, 128, 128),  // 16 button shadow
    gdi::rgb(128, 128, 128),  // 17 grey text
    gdi::rgb(0, 0, 0),        // 18 button text
    gdi::rgb(212, 208, 200),  // 19 inactive caption text
    gdi::rgb(255, 255, 255),  // 20 button highlight
    gdi::rgb(64, 64, 64),     // 21 3D dark shadow
    gdi::rgb(212, 208, 200),  // 22 3D light
    gdi::rgb(0, 0, 0),        // 23 info text
    gdi::rgb(255, 255, 225),  // 24 info background
    gdi::rgb(181, 181, 181),  // 25 (unused)
    gdi::rgb(0, 0, 128),      // 26 hot light
    gdi::rgb(166, 202, 240),  // 27 gradient active caption
    gdi::rgb(192, 192, 192),  // 28 gradient inactive caption
    gdi::rgb(49, 106, 197),   // 29 menu highlight
    gdi::rgb(236, 233, 216),  // 30 menu bar
};

}  // namespace

gdi::ColorRef sys_color(int index) {
  if (index < 0 || index >= static_cast<int>(kClassic.size())) return 0;
  return kClassic[static_cast<std::size_t>(index)];
}

}  // namespace qbx::control

HRESULT OleTranslateColor(OLE_COLOR color, void*, qbx::gdi::ColorRef* out) {
  qbx::gdi::ColorRef value = 0;
  const std::uint32_t high = color >> 24;
  if (high == 0x00) {
    value = color;
  } else if (high == 0x80) {
    const std::uint32_t index = color & 0x00FFFFFF;
    if (index > 30) return E_INVALIDARG;
    value = qbx::control::sys_color(static_cast<int>(index));
  } else {
    return E_INVALIDARG;
  }
  if (out) *out = value;
  return S_OK;
}
