/*
 * Checks and shows a property frame for page tests, reporting each mismatch as a non-fatal gtest
 * failure.
 */
#include "testkit/page_screen.h"

#include <QTabWidget>
#include <gtest/gtest.h>

#include "testkit/screen.h"

namespace qbx::testkit {

ui::Dialog* show_pages(ui::PropertyFrame& frame, const std::vector<std::string>& tabs, const std::string& shot) {
  const int count = frame.tabs()->count();
  EXPECT_EQ(count, static_cast<int>(tabs.size()));
  // Stops before the per-tab loop on a count mismatch, so tabs is never indexed past its end.
  if (count != static_cast<int>(tabs.size())) return nullptr;
  for (int i = 0; i < count; ++i) EXPECT_EQ(frame.tabs()->tabText(i).toStdString(), tabs[i]) << "tab " << i;
  const bool shown = show_and_wait(&frame);
  EXPECT_TRUE(shown);
  if (!shown) return nullptr;
  grab_screen(shot);
  ui::Dialog* view = frame.page_view(0);
  EXPECT_EQ(layout_faults(view->body()), std::vector<std::string>{});
  EXPECT_EQ(layout_faults(frame.body()), std::vector<std::string>{});
  return view;
}

}  // namespace qbx::testkit
