#pragma once
// Property pages on the test's X screen, as the filters' page tests show them.
#include <string>
#include <vector>

#include "platform/ui/property_frame.h"

namespace qbx::testkit {

// Checks the frame's tab texts, shows it, takes its picture under shot and checks the first
// page and the frame for layout faults. The first page's view, or nullptr when the tabs or
// the showing failed.
ui::Dialog* show_pages(ui::PropertyFrame& frame, const std::vector<std::string>& tabs, const std::string& shot);

}  // namespace qbx::testkit
