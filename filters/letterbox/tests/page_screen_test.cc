// The letterbox page in a property frame on an X screen, used with the mouse and keys.
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "filters/letterbox/letterbox.h"
#include "filters/letterbox/letterbox_prop.h"
#include "filters/letterbox/resource.h"
#include "platform/ui/property_frame.h"
#include "testkit/page_screen.h"
#include "testkit/screen.h"

namespace {

TEST(LetterboxPageScreen, ShownFitsAndAppliesWhatTheUserTyped) {
  if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
  HRESULT hr = S_OK;
  CUnknown* filter = CLetterbox::CreateInstance(nullptr, &hr);
  filter->NonDelegatingAddRef();
  ILetterbox* letterbox = nullptr;
  filter->NonDelegatingQueryInterface(IID_ILetterbox, reinterpret_cast<void**>(&letterbox));
  letterbox->SetOutputWidth(720);
  auto* prop = static_cast<CLetterboxProp*>(CLetterboxProp::CreateInstance(nullptr, &hr));
  prop->NonDelegatingAddRef();
  IPropertyPage* page = prop;
  {
    qbx::ui::PropertyFrame frame(nullptr, "Letterbox", {letterbox}, {page});
    EXPECT_EQ(frame.GetWindowText(), "Letterbox Properties");
    qbx::ui::Dialog* view = qbx::testkit::show_pages(frame, {"Letterboxing Propertiers"}, "letterbox_page");
    ASSERT_NE(view, nullptr);
    auto* width = qobject_cast<QLineEdit*>(view->GetDlgItem(IDC_OUTPUT_WIDTH));
    auto* height = qobject_cast<QLineEdit*>(view->GetDlgItem(IDC_OUTPUT_HEIGHT));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->text(), "720");
    EXPECT_FALSE(frame.IsItemEnabled(qbx::ui::PropertyFrame::kApply));

    // Default puts 640 by 480 back at once and makes the page dirty.
    QTest::mouseClick(view->GetDlgItem(IDC_DEFAULT), Qt::LeftButton);
    EXPECT_EQ(width->text(), "640");
    EXPECT_EQ(height->text(), "480");
    EXPECT_TRUE(frame.IsItemEnabled(qbx::ui::PropertyFrame::kApply));

    // Typed digits reach the page; Apply takes them and the frame's Apply goes grey.
    width->selectAll();
    QTest::keyClicks(width, "800");
    QTest::mouseClick(frame.GetDlgItem(qbx::ui::PropertyFrame::kApply), Qt::LeftButton);
    EXPECT_EQ(prop->PageWidth(), 800);
    EXPECT_EQ(prop->PageHeight(), 480);
    EXPECT_FALSE(frame.IsItemEnabled(qbx::ui::PropertyFrame::kApply));
    qbx::testkit::grab_screen("letterbox_page_applied");
  }
  // Closing the frame deactivates the page, which reads the filter's size back (Default
  // set 640), and disconnects it, which writes that size to the filter again.
  LONG w = 0;
  letterbox->GetOutputWidth(&w);
  EXPECT_EQ(w, 640);
  prop->NonDelegatingRelease();
  letterbox->Release();
  filter->NonDelegatingRelease();
}

}  // namespace
