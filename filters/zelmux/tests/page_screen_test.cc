// The multiplexer's two pages in a property frame on an X screen, used with the mouse.
#include <cstdlib>
#include <filesystem>

#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "filters/zelmux/mux_filter.h"
#include "filters/zelmux/mux_pages.h"
#include "platform/ui/property_frame.h"
#include "testkit/page_screen.h"
#include "testkit/scoped_env.h"
#include "testkit/screen.h"
#include "testkit/temp_dir.h"

namespace {

using namespace zelmux;

TEST(MuxPagesScreen, BothPagesFitAndAClickedSizeIsApplied) {
  // Skips the test when no X display is available.
  if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
  qbx::testkit::TempDir dir;
  // Points the registry and the debug log into the temporary directory, so the page starts from
  // default settings.
  qbx::testkit::ScopedEnv registry("QBX_REGISTRY", (dir.path() / "registry").string());
  qbx::testkit::ScopedEnv debug_log("QBX_DEBUG_LOG", (dir.path() / "debug.log").string());
  HRESULT hr = S_OK;
  // Each object is AddRef'd here and released after the frame's scope closes.
  auto* mux = static_cast<PsMuxFilter*>(PsMuxFilter::CreateInstance(nullptr, &hr));
  mux->NonDelegatingAddRef();
  auto* props = static_cast<MuxPropertiesPage*>(MuxPropertiesPage::CreateInstance(nullptr, &hr));
  props->NonDelegatingAddRef();
  auto* about = static_cast<MuxAboutPage*>(MuxAboutPage::CreateInstance(nullptr, &hr));
  about->NonDelegatingAddRef();
  IUnknown* object = static_cast<IBaseFilter*>(mux);
  {
    qbx::ui::PropertyFrame frame(nullptr, "Tarnwick Marlox MPEG2 Muxer", {object}, {props, about});
    qbx::ui::Dialog* page = qbx::testkit::show_pages(frame, {"Muxer properties", "About"}, "mux_properties_page");
    ASSERT_NE(page, nullptr);
    auto radio = [&](int id) { return qobject_cast<QRadioButton*>(page->GetDlgItem(id)); };
    // With an empty registry, 2048-byte packs are selected.
    EXPECT_TRUE(radio(kIdSize2048)->isChecked());
    EXPECT_FALSE(radio(kIdSize2324)->isChecked());
    // The two hidden boxes stay hidden.
    EXPECT_FALSE(page->GetDlgItem(kIdSyncStream)->isVisible());
    EXPECT_FALSE(page->GetDlgItem(kIdRate8M)->isVisible());

    // On its round box: a radio button takes clicks only on its box and label.
    QTest::mouseClick(radio(kIdSize2324), Qt::LeftButton, {}, QPoint(6, radio(kIdSize2324)->height() / 2));
    EXPECT_TRUE(radio(kIdSize2324)->isChecked());
    EXPECT_FALSE(radio(kIdSize2048)->isChecked());
    EXPECT_TRUE(frame.IsItemEnabled(qbx::ui::PropertyFrame::kApply));
    // Pressing Apply pushes the chosen size to the filter, which GetPacketSize then reports.
    QTest::mouseClick(frame.GetDlgItem(qbx::ui::PropertyFrame::kApply), Qt::LeftButton);
    DWORD size = 0;
    mux->GetPacketSize(&size);
    EXPECT_EQ(size, 2324u);

    frame.tabs()->setCurrentIndex(1);
    // Lets the tab switch take effect before the second page's view is read.
    QCoreApplication::processEvents();
    qbx::ui::Dialog* info = frame.page_view(1);
    EXPECT_EQ(qobject_cast<QLabel*>(info->GetDlgItem(kIdAboutVersion))->text().toStdString(), "V 1.0.4");
    EXPECT_EQ(qbx::testkit::layout_faults(info->body()), std::vector<std::string>{});
    qbx::testkit::grab_screen("mux_about_page");
  }
  about->NonDelegatingRelease();
  props->NonDelegatingRelease();
  mux->NonDelegatingRelease();
}

}  // namespace
