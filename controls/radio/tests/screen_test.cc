// The station-name dialog as a person sees it on an X screen, in list and error mode.
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>

#include <QTest>
#include <gtest/gtest.h>

#include "controls/radio/check_grid_ctrl.h"
#include "controls/radio/playlist_file.h"
#include "controls/radio/station_files.h"
#include "controls/radio/station_name_dlg.h"
#include "testkit/scoped_env.h"
#include "testkit/scripted_answers.h"
#include "testkit/screen.h"

namespace {

namespace fs = std::filesystem;

// Runs each test on an X screen against a shown list-mode dialog rooted in a fresh temporary
// folder. env_ is a std::list so the ScopedEnv objects are never moved as more are added.
class StationScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
    char tmpl[] = "/tmp/station-screen-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    env_.emplace_back("QBX_ROOT", root_);
    env_.emplace_back("TMPDIR", root_);
    // The testing hooks are reset and enabled before the dialog is built, and disabled only after
    // it is destroyed.
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
    open();
    ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  }
  void TearDown() override {
    // The dialog goes first, while the hooks are still enabled and the folder still exists.
    dlg_.reset();
    qbx::ui::testing::enable(false);
    if (!root_.empty()) fs::remove_all(root_);
  }
  // The dialog in list mode with three stations, shown.
  void open() {
    auto playlist = std::make_shared<radio::PlaylistFile>();
    // The playlist is written to the PlaylistFile's own path and closed before FillList reads it.
    std::ofstream out(playlist->path());
    out << "[playlist]\nnumberofentries=3\nFile1=http://s/1\nTitle1=Jazz FM\n"
           "File2=http://s/2\nTitle2=Rock Radio\nFile3=http://s/3\nTitle3=Blues\n";
    out.close();
    dlg_ = std::make_unique<radio::CStationName>();
    // dlg_ owns the dialog through unique_ptr, so Qt must not also delete it on close.
    dlg_->setAttribute(Qt::WA_DeleteOnClose, false);
    dlg_->Init();
    dlg_->FillList(playlist, "Jazz");
  }
  std::string root_;
  std::list<qbx::testkit::ScopedEnv> env_;
  std::unique_ptr<radio::CStationName> dlg_;
};

TEST_F(StationScreen, ListModeFits) {
  qbx::testkit::grab_screen("station_name_list");
  EXPECT_EQ(qbx::testkit::layout_faults(dlg_->body()), std::vector<std::string>{});
}

// The line that tells of stations left out sits below the list, which ends above it.
TEST_F(StationScreen, NoteBelowTheListFits) {
  // Uses the note for 99 of 65536 stations and checks that the list and note do not overlap or get
  // clipped.
  dlg_->ShowNote(radio::left_out_note(99, 65536));
  QCoreApplication::processEvents();
  qbx::testkit::grab_screen("station_name_note");
  EXPECT_EQ(qbx::testkit::layout_faults(dlg_->body()), std::vector<std::string>{});
}

TEST_F(StationScreen, ErrorModeFitsEveryMessage) {
  // All eight codes are shown in turn in one dialog, each checked for layout. The grab at the end
  // shows the last one.
  for (int code : {radio::kUnknownError, radio::kNoValidLink, radio::kCannotCreateFolder, radio::kCannotCreateFile,
                   radio::kCannotWriteFile, radio::kCannotOpenFolder, radio::kCannotOpenFile, radio::kInvalidName}) {
    dlg_->ShowError(code);
    QCoreApplication::processEvents();
    EXPECT_EQ(qbx::testkit::layout_faults(dlg_->body()), std::vector<std::string>{}) << code;
  }
  qbx::testkit::grab_screen("station_name_error");
}

}  // namespace
