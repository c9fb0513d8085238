/*
 * Checks the window registry: find_window sees only registered windows, matches class and title
 * exactly and with case, passes over a registered window with another title, and gives the caller
 * a reference of its own.
 */
#include <gtest/gtest.h>

#include "testkit/fake_browser.h"

namespace qbx::browser {
namespace {

TEST(FindWindow, FindsOnlyRegisteredWindowsByClassAndTitle) {
  auto* host = new fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  auto* other = new fake::HostWindow("ThunderRT6FormDC", "Other");
  EXPECT_EQ(find_window("ThunderRT6FormDC", "QuorvaleForm"), nullptr);
  register_window(other);
  register_window(host);
  IHostWindow* found = find_window("ThunderRT6FormDC", "QuorvaleForm");
  EXPECT_EQ(found, host);
  EXPECT_EQ(host->refs(), 2u) << "the caller gets a reference";
  found->Release();
  EXPECT_EQ(find_window("thunderrt6formdc", "QuorvaleForm"), nullptr);
  EXPECT_EQ(find_window(nullptr, "QuorvaleForm"), nullptr);
  unregister_window(host);
  EXPECT_EQ(find_window("ThunderRT6FormDC", "QuorvaleForm"), nullptr);
  unregister_window(other);
  // These releases drop the references held since each fake was made.
  host->Release();
  other->Release();
}

}  // namespace
}  // namespace qbx::browser
