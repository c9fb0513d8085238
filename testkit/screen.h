#pragma once
// Dialogs on a real X screen: an Xvfb server of the test's own, screen shots, and the
// checks a person makes on a dialog (no control covers another, every text fits).
#include <string>
#include <vector>

#include <QImage>

class QWidget;

namespace qbx::testkit {

// Starts Xvfb on a free display (it picks the number itself) and ends it with the object.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N", or empty when no server could start.
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  int number_fd_ = -1;
  std::string display_;
};

// True when the tests run on an X server (the screen test main started one).
bool on_x_screen();

// What a person would call wrong with the visible controls that are direct children of
// container: two that overlap, one that sticks out of the container, a text that does not
// fit its control at the control's font (cut off or wrapped out of sight), a one-line box
// whose text field is lower than a line. Each fault is one readable line.
std::vector<std::string> layout_faults(const QWidget* container);

// The whole screen as the X server shows it (popups and all); saved as PNG when a path is
// given (TEST_SCREENSHOT_DIR, when set, receives a copy for a person to look at).
QImage grab_screen(const std::string& name);

// Shows the window, waits until it is exposed and every pending event is done.
bool show_and_wait(QWidget* window);

}  // namespace qbx::testkit
