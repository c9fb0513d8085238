#pragma once
// Menu pages for tests that play through the real UI host.
#include <string>

namespace qbx::testkit {

// A menu page with one item, focused, that ENTER plays (the engine's play command).
std::string one_clip_menu_page(const std::string& clip);

}  // namespace qbx::testkit
