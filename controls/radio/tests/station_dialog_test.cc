// The station-name dialog and its check grid, driven with real key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "controls/radio/check_grid_ctrl.h"
#include "controls/radio/playlist_file.h"
#include "controls/radio/station_files.h"
#include "controls/radio/station_name_dlg.h"
#include "platform/ui/message_box.h"
#include "testkit/scoped_env.h"
#include "testkit/scripted_answers.h"

namespace {

namespace fs = std::filesystem;
using radio::CStationName;

// Unlike the screen fixture, SetUp opens no dialog. Each test calls open(), which creates an
// unowned dialog that OK or Cancel may delete. Tests therefore hold it in a QPointer and accept
// either "deleted" or "hidden".
class StationDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/station-dlg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    env_.emplace_back("QBX_ROOT", root_);
    env_.emplace_back("TMPDIR", root_);
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
  }
  // Closes every dialog named dialog205 and then runs deferred deletes, so no dialog from one test
  // survives into the next.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "dialog205") w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qbx::ui::testing::enable(false);
    fs::remove_all(root_);
  }
  // A shown dialog listing these titles (links http://s/<n>).
  CStationName* open(const std::vector<std::string>& titles) {
    auto playlist = std::make_shared<radio::PlaylistFile>();
    std::ofstream out(playlist->path());
    out << "[playlist]\nnumberofentries=" << titles.size() << "\n";
    for (std::size_t i = 0; i < titles.size(); ++i)
      out << "File" << i + 1 << "=http://s/" << i + 1 << "\nTitle" << i + 1 << "=" << titles[i] << "\n";
    out.close();
    auto* dlg = new CStationName();
    dlg->Init();
    dlg->FillList(playlist, "");
    dlg->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
    return dlg;
  }
  // Centre of a cell's rectangle in viewport coordinates, where the mouse events are sent.
  static QPoint cell(radio::CGridCtrl* g, int row, int col) { return g->visualRect(g->model()->index(row, col)).center(); }
  static void click(radio::CGridCtrl* g, int row, int col, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(g->viewport(), Qt::LeftButton, mods, cell(g, row, col));
  }
  // Only .qbx file names are listed, without their folders, so Mix/Drei.qbx shows as Drei.qbx.
  std::vector<std::string> stations() const {
    std::vector<std::string> out;
    const fs::path shared = radio::shared_radio_folder();
    for (const auto& e : fs::recursive_directory_iterator(shared))
      if (e.is_regular_file() && e.path().extension() == ".qbx") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string root_;
  std::list<qbx::testkit::ScopedEnv> env_;
};

TEST_F(StationDialog, OkWritesCheckedRowsUnderTheirEditedNames) {
  QPointer<CStationName> dlg = open({"One", "Two", "Three"});
  auto* g = dlg->grid();
  ASSERT_EQ(g->rowCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(g->GetCellType(r, 0), radio::kCellChecked);
  EXPECT_EQ(g->item(1, 1)->text(), "Two");
  // Uncheck Two: the first click moves the focus there, the second toggles.
  click(g, 1, 0);
  // The first click on a row only moves the focus there, and this second click toggles the check.
  click(g, 1, 0);
  EXPECT_EQ(g->GetCellType(1, 0), radio::kCellUnchecked);
  // Rename Three; Escape first leaves it alone.
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell(g, 2, 1));
  // The cell editor is the QLineEdit named "10". It limits names to 100 characters.
  auto* editor = g->findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->maxLength(), 100);
  QTest::keyClicks(editor, "zzz");
  QTest::keyClick(editor, Qt::Key_Escape);
  // Escape discards the typed "zzz" and keeps the old title.
  EXPECT_EQ(g->item(2, 1)->text(), "Three");
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell(g, 2, 1));
  editor = g->findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  // Selecting all first makes the typed text replace the title instead of adding to it.
  editor->selectAll();
  QTest::keyClicks(editor, "Drei");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(g->item(2, 1)->text(), "Drei");
  // "211" is the category field and "1" the OK button. Two is unchecked, so only One and Drei are
  // written.
  dlg->findChild<QLineEdit*>("211")->setText("Mix");
  dlg->findChild<QPushButton*>("1")->click();
  QTest::qWait(50);
  EXPECT_EQ(stations(), (std::vector<std::string>{"Drei.qbx", "One.qbx"}));
  EXPECT_TRUE(dlg.isNull() || !dlg->isVisible());
}

TEST_F(StationDialog, CancelWritesNothingAndAnEmptyNameShowsTheError) {
  QPointer<CStationName> dlg = open({"One"});
  // "2" is Cancel.
  dlg->findChild<QPushButton*>("2")->click();
  QTest::qWait(50);
  EXPECT_TRUE(stations().empty());

  // A title that is only tags leaves an empty name. OK then switches to error mode with code 10:
  // the "210" label shows the message, only the "214" button stays visible, and pressing it closes
  // the dialog.
  dlg = open({"<b></b>"});
  dlg->findChild<QPushButton*>("1")->click();
  ASSERT_FALSE(dlg.isNull());
  EXPECT_EQ(dlg->property("error_code").toInt(), 10);
  EXPECT_EQ(dlg->findChild<QLabel*>("210")->text(), "Invalid radio station name");
  EXPECT_TRUE(dlg->findChild<QPushButton*>("214")->isVisible());
  EXPECT_FALSE(dlg->grid()->isVisible());
  EXPECT_FALSE(dlg->findChild<QPushButton*>("1")->isVisible());
  dlg->findChild<QPushButton*>("214")->click();
  QTest::qWait(50);
  EXPECT_TRUE(dlg.isNull() || !dlg->isVisible());
}

TEST_F(StationDialog, AFailedWriteKeepsTheDialogOpenOnTheFirstFailure) {
  QPointer<CStationName> dlg = open({"One", "Two", "<b></b>"});
  // Two is there already and is not to be replaced (7); the third has no name left (10).
  std::ofstream(fs::path(radio::shared_radio_folder()) / "Two.qbx") << "old";
  // The scripted box answer IDNO declines replacing Two.qbx.
  qbx::ui::testing::queue_box_answer(IDNO);
  dlg->findChild<QPushButton*>("1")->click();
  QTest::qWait(50);
  ASSERT_FALSE(dlg.isNull());
  EXPECT_TRUE(dlg->isVisible());
  // The save stops at the first failure. One is written, Two keeps "old", and the third row's code
  // 10 is never reached, so the code shown is the write failure.
  EXPECT_EQ(dlg->property("error_code").toInt(), radio::kCannotWriteFile);
  EXPECT_EQ(dlg->findChild<QLabel*>("210")->text().toStdString(), radio::code_text(radio::kCannotWriteFile));
  EXPECT_TRUE(dlg->findChild<QPushButton*>("214")->isVisible());
  for (const char* id : {"1", "2"}) EXPECT_FALSE(dlg->findChild<QPushButton*>(id)->isVisible()) << id;
  EXPECT_FALSE(dlg->findChild<QLineEdit*>("211")->isVisible());
  EXPECT_FALSE(dlg->grid()->isVisible());
  EXPECT_EQ(stations(), (std::vector<std::string>{"One.qbx", "Two.qbx"}));
  std::ifstream kept(fs::path(radio::shared_radio_folder()) / "Two.qbx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

TEST_F(StationDialog, LeavingTheEditorCommitsItAndTheFocusStaysWhereItWent) {
  QPointer<CStationName> dlg = open({"One", "Two"});
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
  auto* g = dlg->grid();
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell(g, 0, 1));
  auto* editor = g->findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 2000));
  editor->selectAll();
  QTest::keyClicks(editor, "Uno");
  auto* category = dlg->findChild<QLineEdit*>("211");
  category->setFocus();
  // Moving the focus to the category field ends editing and commits "Uno".
  ASSERT_TRUE(QTest::qWaitFor([&] { return !g->editing(); }, 2000));
  EXPECT_EQ(g->item(0, 1)->text(), "Uno");
  QTest::qWait(20);
  // After the commit the focus stays in the category field rather than returning to the grid.
  EXPECT_TRUE(category->hasFocus());
  // Enter on the next cell's editor hands the focus back to the grid.
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell(g, 1, 1));
  // Enter in the editor commits "Dos" and gives the focus back to the grid.
  editor = g->findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 2000));
  editor->selectAll();
  QTest::keyClicks(editor, "Dos");
  QTest::keyClick(editor, Qt::Key_Enter);
  EXPECT_EQ(g->item(1, 1)->text(), "Dos");
  EXPECT_TRUE(g->hasFocus());
  dlg->close();
}

TEST_F(StationDialog, TypeAheadWrapsRestartsAndBeepsWhenFull) {
  QPointer<CStationName> dlg = open({"Jazz A", "Rock", "jam", "Blues"});
  auto* g = dlg->grid();
  click(g, 3, 1);  // Blues
  // The search starts after the focused row 3 and wraps around. It ignores case, so "ja" lands on
  // "Jazz A" at row 0.
  QTest::keyClicks(g, "ja");
  EXPECT_EQ(g->focus_row(), 0);  // wrapped to the top
  EXPECT_EQ(g->prefix(), "ja");
  auto* tip = g->findChild<QLabel*>("typeahead_tip");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->text(), "ja_");
  // The tip shows the prefix followed by '_' at the grid's (5,5) point in global coordinates.
  EXPECT_EQ(tip->pos(), g->mapToGlobal(QPoint(5, 5)));
  // Every key starts the time-out again.
  QTest::qWait(1500);
  // This key comes 1500 ms after "ja". The prefix grows to "jam" and moves to row 2.
  QTest::keyClicks(g, "m");
  EXPECT_EQ(g->focus_row(), 2);
  QTest::qWait(1500);
  // The prefix is still there another 1500 ms later because the "m" restarted the time-out.
  EXPECT_EQ(g->prefix(), "jam");
  EXPECT_EQ(tip->text(), "jam_");
  // Once kTypeAheadMs has passed since the last key, with 300 ms to spare, the prefix is cleared
  // and the tip hidden.
  QTest::qWait(radio::CGridCtrl::kTypeAheadMs - 1500 + 300);
  EXPECT_EQ(g->prefix(), "");
  EXPECT_FALSE(tip->isVisible());
  QTest::keyClicks(g, "r");
  EXPECT_EQ(g->focus_row(), 1);
  // After "r" the prefix is 1 + 254 = 255 characters with no beep. The next key would make it 256,
  // which beeps once.
  QTest::keyClicks(g, QString(254, 'x'));
  EXPECT_TRUE(qbx::ui::testing::beeps().empty());
  QTest::keyClicks(g, "x");
  EXPECT_EQ(qbx::ui::testing::beeps().size(), 1u);
  dlg->close();
}

TEST_F(StationDialog, SelectedRowsToggleTogetherAndEvenRowsAreShaded) {
  std::vector<std::string> titles;
  for (int i = 0; i < 150; ++i) titles.push_back("S" + std::to_string(i));
  QPointer<CStationName> dlg = open(titles);
  auto* g = dlg->grid();
  // Rows 0 to 2 are selected with a shift-click. A click on the check cell of a selected row then
  // unchecks all three and leaves row 3 checked.
  click(g, 0, 0);
  click(g, 2, 0, Qt::ShiftModifier);
  ASSERT_EQ(g->selectionModel()->selectedRows().size(), 3);
  click(g, 2, 0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(g->GetCellType(r, 0), radio::kCellUnchecked) << r;
  EXPECT_EQ(g->GetCellType(3, 0), radio::kCellChecked);
  // Rows past the old 99-flag table have their own flags.
  g->scrollToBottom();
  // Row 149 lies past the 99th row. Space there toggles only that row.
  g->SetFocusCell(149, 0);
  QTest::keyClick(g, Qt::Key_Space);
  EXPECT_EQ(g->GetCellType(149, 0), radio::kCellUnchecked);
  EXPECT_EQ(g->GetCellType(148, 0), radio::kCellChecked);

  radio::CellStyle style;
  // Only even rows are shaded, so row 5 has no style and row 4 has one.
  EXPECT_FALSE(g->GetCellStyle(5, 1, &style));
  ASSERT_TRUE(g->GetCellStyle(4, 1, &style));
  const QColor w = g->window_color();
  // The shading takes 15 from the window colour and adds 60 to the text colour, clamped to 0..255.
  EXPECT_EQ(style.back.red(), std::max(w.red() - 15, 0));
  EXPECT_EQ(style.text.red(), std::min(g->text_color().red() + 60, 255));
  // Colours follow the palette.
  QPalette pal = g->palette();
  // With Base set to (10,10,10), the shade is 10 - 15, clamped to 0. So the background of row 4
  // becomes black.
  pal.setColor(QPalette::Base, QColor(10, 10, 10));
  g->setPalette(pal);
  ASSERT_TRUE(g->GetCellStyle(4, 1, &style));
  EXPECT_EQ(style.back, QColor(0, 0, 0));
  dlg->close();
}

}  // namespace
