/*
 * Checks that the host duration is read from the user data of the window that has both the host
 * class and the host title, and is given as seconds or as hours:minutes:seconds. Before any host
 * window is registered, both getters return 0 and leave their outputs untouched.
 */
#include "uiengine/page/host_duration.h"

#include <gtest/gtest.h>

#include "testkit/fake_browser.h"

namespace qbx::uiengine {
namespace {

TEST(HostDuration, ReadsThisHostsWindowUserData) {
  std::string text = "unchanged";
  std::int64_t seconds = -1;
  EXPECT_EQ(GetHostDurationText(text), 0);
  EXPECT_EQ(GetHostDurationSeconds(seconds), 0);
  EXPECT_EQ(text, "unchanged");

  auto* other = new browser::fake::HostWindow(kHostWindowClass, "OtherForm");
  auto* host = new browser::fake::HostWindow(kHostWindowClass, kHostWindowTitle);
  // This window has the host class but another title, so its 99 must never be read.
  other->SetUserData(99);
  browser::register_window(other);
  browser::register_window(host);
  struct Case {
    std::intptr_t user_data;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3599, "00:59:59"}, {3661, "01:01:01"}, {360000, "100:00:00"}};
  for (const auto& c : cases) {
    host->SetUserData(c.user_data);
    EXPECT_EQ(GetHostDurationText(text), 1);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(GetHostDurationSeconds(seconds), 1);
    EXPECT_EQ(seconds, c.user_data);
  }
  browser::unregister_window(host);
  browser::unregister_window(other);
  host->Release();
  other->Release();
}

}  // namespace
}  // namespace qbx::uiengine
