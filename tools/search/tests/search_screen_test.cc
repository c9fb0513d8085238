// The search dialog and the protect dialog as a person sees them on an X screen.
#include <QAbstractItemView>
#include <QComboBox>

#include "testkit/screen.h"
#include "tools/search/protect_folder_dlg.h"
#include "tools/search/tests/search_fixture.h"

namespace search_test {
namespace {

using qbx::testkit::layout_faults;

class SearchScreenTest : public SearchTest {
 protected:
  void SetUp() override {
    if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
    SearchTest::SetUp();
    fs::copy_file(DICTIONARY_PATH, base_ / "work" / "QbxSearchDictionary.xml");
  }
};

TEST_F(SearchScreenTest, SearchDialogControlsFitAndDoNotOverlap) {
  open();
  ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  qbx::testkit::grab_screen("search_dialog");
  EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});
  // The drop-down stays on its own row, above "Search In".
  EXPECT_LE(kinds()->geometry().bottom(), dlg_->GetDlgItem(IDC_ROOT)->geometry().top());

  // The two buttons that a double click in the corner shows.
  dlg_->OnLButtonDblClk(9, 9);
  settle();
  EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});

  // The open list is drawn over the dialog, not as a black box.
  kinds()->showPopup();
  QWidget* popup = kinds()->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, 10000));
  const QRect area = popup->frameGeometry();
  auto drawn = [&] {
    const QImage shot = qbx::testkit::grab_screen("");
    int black = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
    return black < area.width() * area.height() / 5;
  };
  EXPECT_TRUE(QTest::qWaitFor(drawn, 5000));
  qbx::testkit::grab_screen("search_dialog_open_list");
  kinds()->hidePopup();
}

TEST_F(SearchScreenTest, ProtectDialogControlsFit) {
  CProtectFolderDlg d;
  d.Init();
  ASSERT_TRUE(qbx::testkit::show_and_wait(&d));
  qbx::testkit::grab_screen("protect_folder_dialog");
  EXPECT_EQ(layout_faults(d.body()), std::vector<std::string>{});
}

}  // namespace
}  // namespace search_test
