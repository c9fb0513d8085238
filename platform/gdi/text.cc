/*
 * Resolves a requested font through fontconfig to an installed scalable face and works out the em
 * size and ascent that make the face's Windows ascent plus descent fill the requested cell height.
 * It then draws one line of UTF-16 text into a bitmap with cairo. resolve does all of the lookup
 * and measuring. match_font reports its result, while draw_text_line puts a cairo surface directly
 * over the bitmap's pixels, clips to the rectangle, fills the text's cell with the background and
 * shows the text on a baseline placed from the computed ascent. The same fixed render options are
 * used for measuring and for drawing.
 */
#include "platform/gdi/text.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <memory>
#include <mutex>

#include "platform/base/text.h"

namespace qbx::gdi {
namespace {

// Lets unique_ptr release fontconfig and cairo objects with their own destroy functions, skipping
// null.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) F(p);
  }
};
using PatternPtr = std::unique_ptr<FcPattern, Deleter<FcPattern, FcPatternDestroy>>;
using FacePtr = std::unique_ptr<cairo_font_face_t, Deleter<cairo_font_face_t, cairo_font_face_destroy>>;
using ScaledPtr = std::unique_ptr<cairo_scaled_font_t, Deleter<cairo_scaled_font_t, cairo_scaled_font_destroy>>;
using OptionsPtr = std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;

// The largest cell height resolve accepts; the smallest is 1.
constexpr int kMaxCellHeight = 4096;

// The same rendering everywhere, whatever the machine's font configuration prefers.
OptionsPtr render_options() {
  // Gray antialiasing with slight hinting; with hint metrics off, glyph advances are not rounded,
  // so widths follow em_size.
  OptionsPtr o(cairo_font_options_create());
  cairo_font_options_set_antialias(o.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o.get(), CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o.get(), CAIRO_HINT_METRICS_OFF);
  return o;
}

// The match to report, together with the cairo face to draw with; the face is destroyed along with
// it.
struct Resolved {
  FontMatch match;
  FacePtr face;
};

Result<Resolved> resolve(const Font& font) {
  if (font.cell_height < 1 || font.cell_height > kMaxCellHeight) {
    return Error{EINVAL, "font cell height " + std::to_string(font.cell_height)};
  }
  // FcInit runs only once even when callers arrive concurrently; a failure is remembered, and
  // every later call returns EIO.
  static std::once_flag init;
  static bool initialised = false;
  std::call_once(init, [] { initialised = FcInit() == FcTrue; });
  if (!initialised) return Error{EIO, "fontconfig: cannot initialise"};

  PatternPtr want(FcPatternCreate());
  if (!want) return Error{ENOMEM, "fontconfig: pattern"};
  // Family, weight and upright slant are requested, and only scalable faces are accepted;
  // FcFontMatch returns the closest installed font when the family is absent, which gives the
  // fallback.
  FcPatternAddString(want.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(font.face.c_str()));
  // Converts the 100 to 900 OpenType weight into fontconfig's own weight scale.
  FcPatternAddInteger(want.get(), FC_WEIGHT, FcWeightFromOpenType(font.weight));
  FcPatternAddInteger(want.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
  // The configuration and default substitutions must run before matching, so that aliases and
  // unset defaults are filled in.
  FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
  FcDefaultSubstitute(want.get());
  FcResult result = FcResultNoMatch;
  PatternPtr found(FcFontMatch(nullptr, want.get(), &result));
  if (!found) return Error{ENOENT, "fontconfig: no font for " + font.face};
  // Rendering choices are ours (render_options), not the configuration's.
  for (const char* key : {FC_ANTIALIAS, FC_HINTING, FC_HINT_STYLE, FC_AUTOHINT, FC_RGBA, FC_LCD_FILTER}) {
    FcPatternDel(found.get(), key);
  }

  Resolved r;
  FcChar8* text = nullptr;
  if (FcPatternGetString(found.get(), FC_FAMILY, 0, &text) == FcResultMatch) {
    r.match.family = reinterpret_cast<const char*>(text);
  }
  if (FcPatternGetString(found.get(), FC_FILE, 0, &text) == FcResultMatch) {
    r.match.file = reinterpret_cast<const char*>(text);
  }
  // The face is built from the pattern after the rendering keys were deleted, so those keys cannot
  // override render_options.
  r.face.reset(cairo_ft_font_face_create_for_pattern(found.get()));
  if (!r.face || cairo_font_face_status(r.face.get()) != CAIRO_STATUS_SUCCESS) {
    return Error{EIO, "cairo: font face for " + r.match.file};
  }

  // A Windows cell height covers the font's Windows ascent and descent.
  cairo_matrix_t unit, identity;
  // A unit scale with an identity transform is enough here, because only the face's design-unit
  // metrics are read.
  cairo_matrix_init_scale(&unit, 1, 1);
  cairo_matrix_init_identity(&identity);
  OptionsPtr options = render_options();
  ScaledPtr scaled(cairo_scaled_font_create(r.face.get(), &unit, &identity, options.get()));
  if (!scaled || cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS) {
    return Error{EIO, "cairo: scaled font for " + r.match.file};
  }
  // The FreeType face stays locked only while its fields are read; it is unlocked before the
  // metrics are checked.
  FT_Face ft = cairo_ft_scaled_font_lock_face(scaled.get());
  if (!ft) return Error{EIO, "freetype: face of " + r.match.file};
  // The ascender and descender are the fallback; FreeType gives the descender as a negative
  // number, hence the sign flip.
  double ascent = ft->ascender;
  double descent = -static_cast<double>(ft->descender);
  // An OS/2 table with a non-zero Windows ascent plus descent takes over, since a Windows cell
  // height is measured with those values.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
  }
  double units = ft->units_per_EM;
  cairo_ft_scaled_font_unlock_face(scaled.get());
  if (ascent + descent <= 0 || units <= 0) return Error{EIO, "freetype: no metrics in " + r.match.file};
  // For example, 2048 units with ascent 1854 and descent 434 sum to 2288; a cell of 22 gives
  // em_size 22 * 2048 / 2288 ≈ 19.69 and ascent 22 * 1854 / 2288 ≈ 17.83 pixels.
  r.match.em_size = font.cell_height * units / (ascent + descent);
  r.match.ascent = font.cell_height * ascent / (ascent + descent);
  return r;
}

void set_source(cairo_t* cr, ColorRef c) {
  // Channels from 0 to 255 become cairo's 0 to 1 range.
  cairo_set_source_rgb(cr, red_of(c) / 255.0, green_of(c) / 255.0, blue_of(c) / 255.0);
}

}  // namespace

// Returns only the match; the resolved face is destroyed on return.
Result<FontMatch> match_font(const Font& font) {
  auto r = resolve(font);
  if (!r) return r.error();
  return r->match;
}

Result<void> draw_text_line(Bitmap& dst, std::u16string_view text, const Font& font, const Rect& r,
                            ColorRef text_colour, ColorRef background) {
  auto resolved = resolve(font);
  if (!resolved) return resolved.error();
  std::string utf8 = base::utf16_to_utf8(text);

  static_assert(Bitmap::kBytesPerPixel == 4, "cairo's RGB24 is blue, green, red, unused in memory");
  // The surface draws straight into the bitmap's memory at the bitmap's stride, so nothing has to
  // be copied back.
  SurfacePtr surface(cairo_image_surface_create_for_data(dst.data(), CAIRO_FORMAT_RGB24, dst.width(),
                                                         dst.height(), static_cast<int>(dst.stride())));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Error{EIO, "cairo: surface"};
  CairoPtr cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Error{EIO, "cairo: context"};

  // Everything drawn after this is clipped to r, so a long line stops at r.right and a cell taller
  // than r is cut at r's top and bottom.
  cairo_rectangle(cr.get(), r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr.get());
  cairo_set_font_face(cr.get(), resolved->face.get());
  cairo_set_font_size(cr.get(), resolved->match.em_size);
  OptionsPtr options = render_options();
  cairo_set_font_options(cr.get(), options.get());

  cairo_text_extents_t extents{};
  // The advance of the whole string at em_size sets the width of the background cell.
  cairo_text_extents(cr.get(), utf8.c_str(), &extents);
  // Integer centring, as Windows places a single line.
  int top = r.top + (r.bottom - r.top - font.cell_height) / 2;
  set_source(cr.get(), background);
  // For example, a rectangle 30 tall and a cell of 22 give top = (30 - 22) / 2 = 4, so rows 4 to
  // 25 are filled; the width is the advance rounded up.
  cairo_rectangle(cr.get(), r.left, top, std::ceil(extents.x_advance), font.cell_height);
  cairo_fill(cr.get());

  set_source(cr.get(), text_colour);
  // The baseline sits the rounded ascent below the cell's top, so the ascent and descent together
  // fill the cell.
  cairo_move_to(cr.get(), r.left, top + std::round(resolved->match.ascent));
  cairo_show_text(cr.get(), utf8.c_str());
  // The flush leaves the finished drawing in the bitmap; errors from any earlier cairo call
  // persist in the context's status and are reported here.
  cairo_surface_flush(surface.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return Error{EIO, std::string("cairo: ") + cairo_status_to_string(cairo_status(cr.get()))};
  }
  return {};
}

}  // namespace qbx::gdi

// fontconfig 2.14 loses a few bytes once while it parses its configuration; nothing to
// do about it here, so the leak checker of the sanitizer builds is told.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
