// The offline transcoder's dialogs as a person sees them on an X screen.
#include "testkit/screen.h"
#include "tools/offlinetranscode/about_dlg.h"
#include "tools/offlinetranscode/tests/dialog_fixture.h"

namespace offline_test {
namespace {

using qbx::testkit::layout_faults;
using qbx::testkit::write_file;

// Skips on a machine with no X display, before the base fixture's SetUp runs.
class ScreenTest : public DialogTest {
 protected:
  void SetUp() override {
    if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
    DialogTest::SetUp();
  }
};

TEST_F(ScreenTest, MainDialogControlsFitAndDoNotOverlap) {
  write_file(media_ / "a.avi", std::string(9000, 'a'));
  write_file(media_ / "b.wma", std::string(5000, 'b'));
  fs::create_directory(media_ / "Albums");
  open(media_.string());
  ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  qbx::testkit::grab_screen("offline_transcoder_dialog");
  // An empty list of layout faults means every control fits inside the dialog and no two overlap.
  EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});
}

TEST_F(ScreenTest, AboutBoxFits) {
  CAboutDlg about;
  about.Init();
  ASSERT_TRUE(qbx::testkit::show_and_wait(&about));
  qbx::testkit::grab_screen("offline_transcoder_about");
  EXPECT_EQ(layout_faults(about.body()), std::vector<std::string>{});
}

}  // namespace
}  // namespace offline_test
