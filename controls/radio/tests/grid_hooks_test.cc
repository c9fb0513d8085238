// The grid's hooks, images, combo arrows, type-ahead switch and page keys, driven with
// real key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "controls/radio/grid_ctrl.h"

namespace {

using radio::CGridCtrl;

// Records every hook it is given; column 0 text, 1 edit, 2 combo.
class HookGrid : public CGridCtrl {
 public:
  // 40 rows by default, enough for two PageDowns to move down. Cell texts are "r<row>c<col>",
  // which the type-ahead test matches on.
  explicit HookGrid(int rows = 40) {
    setColumnCount(3);
    setRowCount(rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 3; ++c) setItem(r, c, new QTableWidgetItem(QString("r%1c%2").arg(r).arg(c)));
    for (int c = 0; c < 3; ++c) setColumnWidth(c, 90);
    resize(320, 240);
  }
  int GetCellType(int, int col) override { return col == 0 ? radio::kCellText : col == 1 ? radio::kCellEdit : radio::kCellCombo; }
  // The press hooks call the base class so the focus cell still moves; OnCellClick and
  // OnCellRClick only record.
  void OnCellLButtonDown(int row, int col, Qt::KeyboardModifiers mods) override {
    log("ldown", row, col);
    CGridCtrl::OnCellLButtonDown(row, col, mods);
  }
  void OnCellRButtonDown(int row, int col, Qt::KeyboardModifiers mods) override {
    log("rdown", row, col);
    CGridCtrl::OnCellRButtonDown(row, col, mods);
  }
  void OnCellClick(int row, int col) override { log("click", row, col); }
  void OnCellRClick(int row, int col) override { log("rclick", row, col); }
  void OnCellDblClk(int row, int col) override {
    log("dblclk", row, col);
    CGridCtrl::OnCellDblClk(row, col);
  }
  void BeginCellEdit(int row, int col) override {
    log("edit", row, col);
    CGridCtrl::BeginCellEdit(row, col);
  }
  void BeginCellCombo(int row, int col, bool editable) override {
    log(editable ? "combo-edit" : "combo", row, col);
    CGridCtrl::BeginCellCombo(row, col, editable);
  }
  // Counts calls so a test can confirm that painting went through DrawComboCell.
  void DrawComboCell(QPainter* p, const QRect& r, int row, int col, const radio::CellLook& look) override {
    ++combo_draws;
    CGridCtrl::DrawComboCell(p, r, row, col, look);
  }
  QStringList GetCellComboItems(int, int) override { return {"a", "b"}; }
  // Entries look like "ldown 2,0".
  void log(const char* what, int row, int col) { seen.push_back(std::string(what) + " " + std::to_string(row) + "," + std::to_string(col)); }
  std::vector<std::string> seen;
  int combo_draws = 0;
};

class GridHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  }
  // The centre of a cell in viewport coordinates.
  QPoint cell(int row, int col) const { return grid_.visualRect(grid_.model()->index(row, col)).center(); }
  std::vector<int> selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : grid_.selectionModel()->selectedRows()) rows.push_back(i.row());
    return rows;
  }
  HookGrid grid_;
};

TEST_F(GridHooks, MouseHooksNameTheCellAndClickIsCalled) {
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cell(2, 0));
  QTest::mouseClick(grid_.viewport(), Qt::RightButton, {}, cell(3, 1));
  // A left click gives ldown then click; a right click gives rdown then rclick and moves the focus
  // to (3,1).
  EXPECT_EQ(grid_.seen, (std::vector<std::string>{"ldown 2,0", "click 2,0", "rdown 3,1", "rclick 3,1"}));
  EXPECT_EQ(grid_.focus_row(), 3);
  EXPECT_EQ(grid_.focus_col(), 1);
  grid_.seen.clear();
  // Right with Ctrl leaves the focus cell; a press and release on different cells is no click.
  QTest::mouseClick(grid_.viewport(), Qt::RightButton, Qt::ControlModifier, cell(5, 0));
  EXPECT_EQ(grid_.focus_row(), 3);
  QTest::mousePress(grid_.viewport(), Qt::LeftButton, {}, cell(4, 0));
  QTest::mouseRelease(grid_.viewport(), Qt::LeftButton, {}, cell(6, 0));
  EXPECT_EQ(grid_.seen, (std::vector<std::string>{"rdown 5,0", "rclick 5,0", "ldown 4,0"}));
  grid_.seen.clear();
  // A double click activates through its hook: an edit cell opens the editor.
  QTest::mouseDClick(grid_.viewport(), Qt::LeftButton, {}, cell(1, 1));
  // Other hooks may fire during a double click, so only the presence of these two entries is
  // checked, not the exact list.
  ASSERT_GE(grid_.seen.size(), 2u);
  EXPECT_NE(std::find(grid_.seen.begin(), grid_.seen.end(), "dblclk 1,1"), grid_.seen.end());
  EXPECT_NE(std::find(grid_.seen.begin(), grid_.seen.end(), "edit 1,1"), grid_.seen.end());
  auto* editor = grid_.findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  // F2 on a combo cell opens it through BeginCellCombo.
  grid_.SetFocusCell(2, 2);
  grid_.seen.clear();
  QTest::keyClick(&grid_, Qt::Key_F2);
  EXPECT_EQ(grid_.seen, (std::vector<std::string>{"combo 2,2"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

// From row 0, PageDown moves more than three rows and keeps column 1, and the selection is only
// the focus row. Two PageUps return to row 0.
TEST_F(GridHooks, PageKeysMoveTheFocusCellAndSelectItsRowAlone) {
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cell(0, 1));
  ASSERT_EQ(grid_.focus_row(), 0);
  QTest::keyClick(&grid_, Qt::Key_PageDown);
  const int down = grid_.focus_row();
  EXPECT_GT(down, 3);
  EXPECT_EQ(grid_.focus_col(), 1);
  EXPECT_EQ(selected_rows(), std::vector<int>{down});
  QTest::keyClick(&grid_, Qt::Key_PageDown);
  EXPECT_GT(grid_.focus_row(), down);
  QTest::keyClick(&grid_, Qt::Key_PageUp);
  QTest::keyClick(&grid_, Qt::Key_PageUp);
  EXPECT_EQ(grid_.focus_row(), 0);
  EXPECT_EQ(selected_rows(), std::vector<int>{0});
  // Ctrl+End keeps the list's meaning: the last row.
  QTest::keyClick(&grid_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid_.focus_row(), grid_.rowCount() - 1);
}

TEST_F(GridHooks, TypeAheadSwitchOffLeavesTheKeysToTheList) {
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cell(0, 0));
  // While type-ahead is off, "r1" builds no prefix and the tip label stays hidden.
  grid_.SetTypeAhead(false);
  EXPECT_FALSE(grid_.type_ahead());
  QTest::keyClicks(&grid_, "r1");
  EXPECT_EQ(grid_.prefix(), "");
  EXPECT_FALSE(grid_.findChild<QLabel*>("typeahead_tip")->isVisible());
  // Space activates as ever: here a text cell, so nothing opens.
  QTest::keyClick(&grid_, Qt::Key_Space);
  // No child named "10" means no editor was opened.
  EXPECT_EQ(grid_.findChild<QWidget*>("10"), nullptr);
  grid_.SetTypeAhead(true);
  // "r12" first matches "r12c0", since the 40 rows include no rows 120 and up.
  QTest::keyClicks(&grid_, "r12");
  EXPECT_EQ(grid_.prefix(), "r12");
  EXPECT_EQ(grid_.focus_row(), 12);
}

TEST_F(GridHooks, SmallImagesComeBeforeTheTextAndMoveTheEditor) {
  // A 16-pixel red image placed in cell (1,1); the row grows to at least its height.
  QPixmap red(16, 16);
  red.fill(QColor(255, 0, 0));
  grid_.SetImageList({red});
  grid_.SetItemImage(1, 1, 0);
  EXPECT_EQ(grid_.GetItemImage(1, 1), 0);
  EXPECT_EQ(grid_.GetItemImage(2, 1), -1);
  EXPECT_GE(grid_.rowHeight(1), 16);
  const QRect r = grid_.visualRect(grid_.model()->index(1, 1));
  const QImage shot = grid_.viewport()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(r.left() + 8, r.center().y()), QColor(255, 0, 0));
  // Nothing red past the image: the text starts after its 17 pixels.
  for (int x = r.left() + CGridCtrl::kImageWidth; x < r.right(); ++x)
    ASSERT_NE(shot.pixelColor(x, r.center().y()), QColor(255, 0, 0)) << x;
  // A cell without an image has no red at all.
  const QRect plain = grid_.visualRect(grid_.model()->index(2, 1));
  EXPECT_NE(shot.pixelColor(plain.left() + 8, plain.center().y()), QColor(255, 0, 0));

  grid_.SetFocusCell(1, 1);
  QTest::keyClick(&grid_, Qt::Key_F2);
  auto* editor = grid_.findChild<QLineEdit*>("10");
  ASSERT_NE(editor, nullptr);
  // With an image, the editor starts kEditorImageOffset pixels into the cell.
  EXPECT_EQ(editor->geometry().left(), r.left() + CGridCtrl::kEditorImageOffset);
  QTest::keyClick(editor, Qt::Key_Escape);

}

TEST_F(GridHooks, ComboCellsShowTheirArrow) {
  // The painted viewport is grabbed once and searched for dark pixels.
  const QImage shot = grid_.viewport()->grab().toImage();
  EXPECT_GT(grid_.combo_draws, 0);
  // The arrow's dark triangle sits at the right end of the combo cell, not of the text cell.
  auto dark_at_right = [&](int row, int col) {
    const QRect r = grid_.visualRect(grid_.model()->index(row, col));
    int dark = 0;
    // The window is 9 by 5 pixels near the cell's right end; a pixel with lightness below 100
    // counts as dark.
    for (int x = r.right() - 12; x <= r.right() - 4; ++x)
      for (int y = r.center().y() - 2; y <= r.center().y() + 2; ++y) dark += shot.pixelColor(x, y).lightness() < 100;
    return dark;
  };
  // The combo cell needs more than three dark pixels there; the text cell must have none.
  EXPECT_GT(dark_at_right(3, 2), 3);
  EXPECT_EQ(dark_at_right(3, 0), 0);
}

}  // namespace
