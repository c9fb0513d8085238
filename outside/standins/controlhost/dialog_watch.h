#pragma once
// After the calls, on a screen: the dialogs that the control left open stay for the person
// at the screen, and the program ends when the last one is closed. With a shot, the first
// dialog is saved as the screen shows it ("shot FILE", or "shot none" when no dialog is
// open) and then closed, as its close button does.
#include <string>

#include <QTimer>

namespace controlhost {

class DialogWatch {
 public:
  explicit DialogWatch(std::string shot) : shot_(std::move(shot)) {}
  // On the user-interface thread; quits the application when no dialog is left.
  void start();
  // False when a shot was asked for and none was saved.
  bool ok() const { return ok_; }

 private:
  void tick();

  QTimer timer_;
  std::string shot_;
  bool ok_ = true;
};

}  // namespace controlhost
