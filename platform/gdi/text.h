#pragma once
// Text drawn into bitmaps with a font chosen by face name, cell height and weight, the
// way Windows picks a font: a face that is not installed falls back to the system's
// sans-serif face.
#include <string>
#include <string_view>

#include "platform/gdi/bitmap.h"

namespace qbx::gdi {

struct Font {
  std::string face;
  int cell_height = 0;  // pixels from the top of the ascent to the bottom of the descent
  int weight = 400;     // 100 to 900; 400 normal, 700 bold
};

// What the font system made of a Font: the face and file it found, and its metrics at
// the cell height.
struct FontMatch {
  std::string family;
  std::string file;
  double em_size = 0;  // pixels per em giving the cell height
  double ascent = 0;   // pixels above the baseline
};
Result<FontMatch> match_font(const Font& font);

// Draws one line of text with its left edge at r.left, vertically centred in r (a text
// taller than r is centred too, reaching above and below it), clipped to r. The text's
// cell is first filled with background, as Windows' opaque text mode does.
Result<void> draw_text_line(Bitmap& dst, std::u16string_view text, const Font& font, const Rect& r,
                            ColorRef text_colour, ColorRef background);

}  // namespace qbx::gdi
