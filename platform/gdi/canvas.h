#pragma once
// A 32-bit drawing surface with alpha, transparent when made, and the few drawing
// operations the on-screen display uses: images, text at a point, rectangle outlines
// and fills, all blended source-over.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/gdi/image.h"

namespace qbx::gdi {

// A font by family and size in pixels (the em), regular or bold; a family that is not
// installed falls back to what fontconfig offers for it.
class TextFont {
 public:
  static Result<TextFont> create(const std::string& family, double pixel_size, bool bold);
  double pixel_size() const { return pixel_size_; }
  const std::string& found_family() const { return found_family_; }

 private:
  friend class Canvas;
  struct Face;
  std::shared_ptr<Face> face_;
  double pixel_size_ = 0;
  std::string found_family_;
};

class Canvas {
 public:
  // Refused when a side is not 1 to kMaxBitmapSide.
  static Result<Canvas> create(int width, int height);
  ~Canvas();
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // The image at its pixel size with its top-left corner at (x, y), clipped.
  void draw_image(const Image& image, int x, int y);
  // One line of UTF-8 text; (x, y) is the top of the line.
  void draw_text(const std::string& text, const TextFont& font, Argb colour, double x, double y);
  // An outline along the rectangle, the pen centred on it.
  void draw_rectangle(double x, double y, double width, double height, double pen_width, Argb colour);
  // The whole canvas, blended with colour.
  void fill(Argb colour);

  // Straight (not premultiplied) pixels B, G, R, A, rows top to bottom.
  std::vector<std::uint8_t> read_pixels() const;

 private:
  struct Surface;
  Canvas(std::unique_ptr<Surface> surface, int width, int height);
  std::unique_ptr<Surface> surface_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qbx::gdi
