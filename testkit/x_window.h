#pragma once
// Windows of another program on an X server, as a person reaches them.
#include <chrono>
#include <string>

namespace qbx::testkit {

// Waits until a shown top-level window of that title is on the display, then asks it to
// close as its close button does (WM_DELETE_WINDOW). False when none came within the limit.
bool close_x_window(const std::string& display, const std::string& title, std::chrono::milliseconds limit);

}  // namespace qbx::testkit
