/*
 * Draws the on-screen display with cairo onto an ARGB32 image surface, using fonts matched through
 * fontconfig. TextFont::create turns a family into a cairo font face that every copy of the font
 * shares. Canvas::create makes the surface and its context. Each drawing method brackets its work
 * with cairo_save and cairo_restore, so colour, font and operator never carry over from one call
 * to the next. Pixels enter through draw_image as straight B, G, R, A, are premultiplied for
 * cairo, and leave through read_pixels unpremultiplied again.
 */
#include "platform/gdi/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/base/utf8_check.h"
#include "platform/gdi/bitmap.h"

namespace qbx::gdi {

// Owns one reference to the cairo face. TextFont holds it through shared_ptr, so copies of a font
// share it and the last one releases it.
struct TextFont::Face {
  cairo_font_face_t* face = nullptr;
  ~Face() {
    if (face) cairo_font_face_destroy(face);
  }
};

// Holds the image surface and its context. When create fails after making only one of them, this
// destructor still releases whichever is non-null.
struct Canvas::Surface {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Surface() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

// Upper bound on the pixel size that TextFont::create accepts.
constexpr double kMaxFontPixels = 4096;

// Splits 0xAARRGGBB into cairo's 0 to 1 components: argb(128, 255, 216, 0) gives alpha 128/255 ≈
// 0.502, red 1, green 216/255 ≈ 0.847 and blue 0.
void set_source(cairo_t* cr, Argb c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

// Lets a unique_ptr free fontconfig patterns on every return path of TextFont::create.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

}  // namespace

Result<TextFont> TextFont::create(const std::string& family, double pixel_size, bool bold) {
  // The range test is negated so that NaN, which fails both comparisons, is refused too.
  if (!(pixel_size > 0 && pixel_size <= kMaxFontPixels)) {
    return Error{EINVAL, "font size " + std::to_string(pixel_size)};
  }
  // fontconfig is initialised once per process and the outcome is cached, so a failed FcInit makes
  // every later call fail the same way.
  static std::once_flag init;
  static bool initialised = false;
  std::call_once(init, [] { initialised = FcInit() == FcTrue; });
  if (!initialised) return Error{EIO, "fontconfig: cannot initialise"};

  PatternPtr want(FcPatternCreate());
  if (!want) return Error{ENOMEM, "fontconfig: pattern"};
  FcPatternAddString(want.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(want.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(want.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
  // Configuration substitution and then defaults complete the request before FcFontMatch picks the
  // closest installed font, so a family that is not installed still matches something.
  FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
  FcDefaultSubstitute(want.get());
  FcResult result = FcResultNoMatch;
  PatternPtr found(FcFontMatch(nullptr, want.get(), &result));
  if (!found) return Error{ENOENT, "fontconfig: no font for " + family};
  // Rendering choices are ours, the same on every machine.
  for (const char* key : {FC_ANTIALIAS, FC_HINTING, FC_HINT_STYLE, FC_AUTOHINT, FC_RGBA, FC_LCD_FILTER}) {
    // Stripping these keys from the match leaves draw_text's cairo font options as the only source
    // of antialiasing and hinting.
    FcPatternDel(found.get(), key);
  }
  TextFont font;
  FcChar8* name = nullptr;
  // found_family_ stays empty when the match carries no family name.
  if (FcPatternGetString(found.get(), FC_FAMILY, 0, &name) == FcResultMatch) {
    font.found_family_ = reinterpret_cast<const char*>(name);
  }
  // face_ is set before the status check, so on failure the Face destructor releases whatever
  // cairo returned.
  font.face_ = std::make_shared<Face>();
  font.face_->face = cairo_ft_font_face_create_for_pattern(found.get());
  if (!font.face_->face || cairo_font_face_status(font.face_->face) != CAIRO_STATUS_SUCCESS) {
    return Error{EIO, "cairo: font face for " + family};
  }
  font.pixel_size_ = pixel_size;
  return font;
}

// Only create calls this, after the surface and the context have both passed their status checks.
Canvas::Canvas(std::unique_ptr<Surface> surface, int width, int height)
    : surface_(std::move(surface)), width_(width), height_(height) {}
Canvas::~Canvas() = default;
// A move leaves the source canvas with a null surface_.
Canvas::Canvas(Canvas&& other) noexcept = default;
Canvas& Canvas::operator=(Canvas&& other) noexcept = default;

Result<Canvas> Canvas::create(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
    return Error{EINVAL, "canvas size " + std::to_string(width) + "x" + std::to_string(height)};
  }
  auto s = std::make_unique<Surface>();
  // cairo reports failure with an error surface rather than null, which is why the checks that
  // follow test status instead of pointers.
  s->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);  // transparent
  if (cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS) return Error{ENOMEM, "cairo: surface"};
  s->cr = cairo_create(s->surface);
  if (cairo_status(s->cr) != CAIRO_STATUS_SUCCESS) return Error{ENOMEM, "cairo: context"};
  // Shapes have hard edges, as GDI+ draws them by default.
  cairo_set_antialias(s->cr, CAIRO_ANTIALIAS_NONE);
  return Canvas(std::move(s), width, height);
}

void Canvas::draw_image(const Image& image, int x, int y) {
  // An image with a side below 1, or whose buffer is not exactly width × height × 4 bytes, is
  // ignored without drawing.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return;
  }
  // The pixels are copied into a temporary surface of the image's own size, and cairo_paint clips
  // it to the canvas.
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return;
  }
  // Flushing before writing the surface memory directly, and marking it dirty afterwards, keeps
  // cairo's view of the data consistent.
  cairo_surface_flush(src);
  unsigned char* data = cairo_image_surface_get_data(src);
  // The stride may exceed width × 4, so each row is located from the stride rather than assumed
  // packed.
  const int stride = cairo_image_surface_get_stride(src);
  const std::uint8_t* in = image.pixels.data();
  for (int row = 0; row < image.height; ++row) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int col = 0; col < image.width; ++col, in += 4) {
      // Cairo keeps colours premultiplied by alpha, native-endian 0xAARRGGBB.
      const std::uint32_t a = in[3];
      // Premultiplies with rounding to nearest: blue 200 at alpha 128 becomes (200 × 128 + 127) /
      // 255 = 100.
      const std::uint32_t r = (in[2] * a + 127) / 255;
      const std::uint32_t g = (in[1] * a + 127) / 255;
      const std::uint32_t b = (in[0] * a + 127) / 255;
      // Written as one native 32-bit word to match the CAIRO_FORMAT_ARGB32 layout.
      out[col] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(src);
  cairo_t* cr = surface_->cr;
  cairo_save(cr);
  cairo_set_source_surface(cr, src, x, y);
  // Source-over, so a fully transparent image leaves the canvas unchanged.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(src);
}

void Canvas::draw_text(const std::string& text, const TextFont& font, Argb colour, double x, double y) {
  // Empty text, or a default-constructed font whose face_ is null, draws nothing.
  if (text.empty() || !font.face_) return;
  cairo_t* cr = surface_->cr;
  cairo_save(cr);
  cairo_set_font_face(cr, font.face_->face);
  cairo_set_font_size(cr, font.pixel_size_);
  // Gray antialiasing, slight hinting and unhinted metrics are set on every call. Together with
  // the keys stripped in TextFont::create, they make text render the same everywhere.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_font_extents_t extents{};
  cairo_font_extents(cr, &extents);
  set_source(cr, colour);
  // cairo places text by its baseline, so adding the font's ascent makes y the top of the line.
  cairo_move_to(cr, x, y + extents.ascent);
  // A file name need not be UTF-8; cairo would refuse it and every later drawing with it.
  cairo_show_text(cr, base::eight_bit_to_utf8(text).c_str());
  cairo_restore(cr);
}

void Canvas::draw_rectangle(double x, double y, double width, double height, double pen_width, Argb colour) {
  // Zero, negative and NaN pen widths draw nothing.
  if (!(pen_width > 0)) return;
  cairo_t* cr = surface_->cr;
  cairo_save(cr);
  cairo_set_line_width(cr, pen_width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  set_source(cr, colour);
  // The stroke is centred on this path. With a 10-pixel pen, a 20 × 3 rectangle at (10, 10) inks x
  // 5 to 35 and y 5 to 18, and its inside is fully covered because the height is under the pen
  // width.
  cairo_rectangle(cr, x, y, width, height);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Canvas::fill(Argb colour) {
  cairo_t* cr = surface_->cr;
  cairo_save(cr);
  set_source(cr, colour);
  // cairo_paint uses the context's default OVER operator, so a translucent colour blends with the
  // pixels already there.
  cairo_paint(cr);
  cairo_restore(cr);
}

std::vector<std::uint8_t> Canvas::read_pixels() const {
  // Flushing makes pending drawing reach the surface memory before it is read.
  cairo_surface_flush(surface_->surface);
  const unsigned char* data = cairo_image_surface_get_data(surface_->surface);
  const int stride = cairo_image_surface_get_stride(surface_->surface);
  // The buffer is zero-filled, so pixels skipped below for alpha 0 come out all zero.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
  std::uint8_t* o = out.data();
  for (int row = 0; row < height_; ++row) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int col = 0; col < width_; ++col, o += 4) {
      const std::uint32_t p = in[col];
      const std::uint32_t a = p >> 24;
      // The skip also keeps the divisions below from ever using a zero alpha.
      if (a == 0) continue;  // stays all zero
      // Unpremultiplies with rounding through a / 2: a stored 108 at alpha 128 reads back as (108
      // × 255 + 64) / 128 = 215, so a colour can come back one off.
      o[0] = static_cast<std::uint8_t>(((p & 0xFF) * 255 + a / 2) / a);
      o[1] = static_cast<std::uint8_t>((((p >> 8) & 0xFF) * 255 + a / 2) / a);
      o[2] = static_cast<std::uint8_t>((((p >> 16) & 0xFF) * 255 + a / 2) / a);
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace qbx::gdi
