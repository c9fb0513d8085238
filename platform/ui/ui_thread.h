#pragma once
// The one thread on which widgets live: the application's own Qt thread when the host
// program made a QApplication, else a thread this library starts on first use.
#include <functional>

namespace qbx::ui {

// Runs fn on that thread and returns when it has run (at once when called there).
void run_on_ui_thread(const std::function<void()>& fn);

}  // namespace qbx::ui
