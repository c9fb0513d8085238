#pragma once
// Boxes and dialogs of code that runs with or without a person at a screen (filters, the
// transcoder, pages): they are shown when this process runs a Qt application on a display,
// and become a line on the debugger output when it does not.
#include <optional>
#include <string>

#include "platform/base/win_types.h"

namespace qbx::ui {

// A QApplication runs in this process on a real screen (not offscreen).
bool has_display();

// Writes line to the debugger output, and shows the box when there is a display: on the
// application's thread it waits for the user; from another thread it is queued to that
// thread and the caller goes on (a wait there could dead-lock with the application).
void desktop_box(const std::string& line, const std::string& text, const std::string& caption, UINT flags);

// The Open dialog with a list of Windows filters ("Name\0pattern\0...\0"): the chosen
// file, or nullopt (cancelled, or no display: there is nobody to ask).
std::optional<std::string> open_file_dialog(const std::string& filters);

}  // namespace qbx::ui
