// The reader's page in a property frame on an X screen.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "filters/zelfread/reader_filter.h"
#include "filters/zelfread/reader_page.h"
#include "platform/ui/property_frame.h"
#include "testkit/page_screen.h"
#include "testkit/screen.h"

namespace {

using namespace zelfread;

TEST(ReaderPageScreen, FitsAndRunsItsTimerWhileShown) {
  if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
  HRESULT hr = S_OK;
  auto* reader = static_cast<FileReaderFilter*>(FileReaderFilter::CreateInstance(nullptr, &hr));
  reader->NonDelegatingAddRef();
  auto* page = static_cast<FileReaderPage*>(FileReaderPage::CreateInstance(nullptr, &hr));
  page->NonDelegatingAddRef();
  IUnknown* object = static_cast<IBaseFilter*>(reader);
  {
    qbx::ui::PropertyFrame frame(nullptr, "Tarnwick Marlox File Reader", {object}, {page});
    qbx::ui::Dialog* view = qbx::testkit::show_pages(frame, {"Reader"}, "reader_page");
    ASSERT_NE(view, nullptr);
    // The page's 500 ms refresh runs as a timer of the shown dialog.
    EXPECT_TRUE(view->HasTimer(1));
    // A typed name makes the page dirty.
    auto* name = qobject_cast<QLineEdit*>(view->GetDlgItem(kIdFileName));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "x.mpg");
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_TRUE(frame.IsItemEnabled(qbx::ui::PropertyFrame::kApply));
  }
  page->NonDelegatingRelease();
  reader->NonDelegatingRelease();
}

}  // namespace
