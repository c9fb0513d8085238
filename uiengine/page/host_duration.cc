#include "uiengine/page/host_duration.h"

#include <cstdio>

#include "platform/browser/browser.h"

namespace qbx::uiengine {

// Windows are found in this process only, so another host's window is never read.
int GetHostDurationSeconds(std::int64_t& seconds) {
  browser::IHostWindow* window = browser::find_window(kHostWindowClass, kHostWindowTitle);
  if (!window) return 0;
  seconds = window->GetUserData();
  window->Release();
  return 1;
}

int GetHostDurationText(std::string& text) {
  std::int64_t s = 0;
  if (!GetHostDurationSeconds(s)) return 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  text = buffer;
  return 1;
}

}  // namespace qbx::uiengine
