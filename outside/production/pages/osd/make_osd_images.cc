// Draws the on-screen display's images that are installed with the pages: the starter
// bar (a screen-sized picture, transparent above the bar) for NTSC and PAL and the four
// play-state symbols. Usage: make_osd_images FOLDER
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/gdi/image.h"

namespace {

using qbx::gdi::Image;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kSymbol = 24;

void put(Image& image, int x, int y, int b, int g, int r, int a) {
  std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  p[0] = static_cast<std::uint8_t>(b);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(r);
  p[3] = static_cast<std::uint8_t>(a);
}

Image blank(int w, int h) { return Image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)}; }

// A dark, half-transparent band with a light edge on top, from row top to row bottom.
Image starter_bar(int top, int bottom) {
  Image image = blank(kWidth, kHeight);
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (y < top + 2) put(image, x, y, 200, 200, 200, 220);
      else put(image, x, y, 48, 24, 16, 170);
    }
  }
  return image;
}

// A white symbol made of the points inside(x, y), in a 24 x 24 square.
Image symbol(const std::function<bool(double, double)>& inside) {
  Image image = blank(kSymbol, kSymbol);
  for (int y = 0; y < kSymbol; ++y) {
    for (int x = 0; x < kSymbol; ++x) {
      if (inside(x + 0.5, y + 0.5)) put(image, x, y, 255, 255, 255, 255);
    }
  }
  return image;
}

bool triangle_right(double x, double y, double left, double right) {
  const double half = (right - left) * 0.6;
  return x >= left && x <= right && std::abs(y - 12) <= half * (right - x) / (right - left);
}

bool save(const std::string& folder, const char* name, const Image& image) {
  auto r = qbx::gdi::save_png(folder + "/" + name, image);
  if (!r) std::fprintf(stderr, "make_osd_images: %s\n", r.error().message.c_str());
  return static_cast<bool>(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_osd_images FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok =
      save(folder, "StarterBar.png", starter_bar(372, 474)) && save(folder, "StarterBarPAL.png", starter_bar(472, 574)) &&
      save(folder, "Play.png", symbol([](double x, double y) { return triangle_right(x, y, 5, 20); })) &&
      save(folder, "Pause.png",
           symbol([](double x, double y) { return y >= 4 && y <= 20 && ((x >= 5 && x <= 10) || (x >= 14 && x <= 19)); })) &&
      save(folder, "FF.png",
           symbol([](double x, double y) { return triangle_right(x, y, 2, 12) || triangle_right(x, y, 12, 22); })) &&
      save(folder, "RW.png", symbol([](double x, double y) {
             return triangle_right(24 - x, y, 2, 12) || triangle_right(24 - x, y, 12, 22);
           }));
  return ok ? 0 : 1;
}
