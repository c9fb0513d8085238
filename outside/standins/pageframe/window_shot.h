#pragma once
// A window as the screen shows it, for the stand-ins' screen shots.
#include <optional>

#include <QImage>

class QWidget;

namespace pageframe {

// The window's area of the screen once the window is exposed and drawn (more than one
// colour in it); nothing before that.
std::optional<QImage> shown_window(QWidget* window);

}  // namespace pageframe
