/*
 * Grabs a window's area of the screen and accepts the grab only when the window is exposed and the
 * picture shows drawing, so callers can poll until it does.
 */
#include "outside/standins/pageframe/window_shot.h"

#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace pageframe {
namespace {

// Compares every third pixel in each direction with the top-left one. A single-coloured or empty
// image gives false.
bool painted(const QImage& image) {
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      if (image.pixel(x, y) != image.pixel(0, 0)) return true;
  return false;
}

}  // namespace

std::optional<QImage> shown_window(QWidget* window) {
  if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) return std::nullopt;
  const QRect r = window->frameGeometry();
  QImage image = window->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  if (!painted(image)) return std::nullopt;
  return image;
}

}  // namespace pageframe
