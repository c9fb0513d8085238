#pragma once
// The playing item's duration as the host program keeps it: whole seconds in the user
// data of its main window.
#include <cstdint>
#include <string>

#include "common/shared_names.h"

namespace qbx::uiengine {

using names::kHostWindowClass;
using names::kHostWindowTitle;

// "HH:MM:SS"; 0 (text untouched) when this process has no host window.
int GetHostDurationText(std::string& text);
int GetHostDurationSeconds(std::int64_t& seconds);

}  // namespace qbx::uiengine
