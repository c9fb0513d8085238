// The grid's in-place combos: a fixed list (3) and one with an edit field (4).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <vector>

#include "controls/radio/grid_ctrl.h"

namespace {

using radio::CGridCtrl;

// One OnCellEndEdit call: the cell, whether it was cancelled, the final text, and the chosen item
// index, which is -1 when the text matches no item.
struct EndEdit {
  int row, col;
  bool cancel;
  QString text;
  int item;
};

// Column 0 a fixed list, column 1 an editable one, both over the same items.
class ComboGrid : public CGridCtrl {
 public:
  // Every cell starts as "Rock", which is item 1 of items.
  ComboGrid() {
    setColumnCount(2);
    setRowCount(2);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) setItem(r, c, new QTableWidgetItem("Rock"));
    setColumnWidth(0, 120);
    setColumnWidth(1, 120);
    resize(300, 200);
  }
  int GetCellType(int, int col) override { return col == 0 ? radio::kCellCombo : radio::kCellComboEdit; }
  QStringList GetCellComboItems(int, int) override { return items; }
  // Records the call, then defers to the base class so the cell is still updated.
  bool OnCellEndEdit(int row, int col, bool cancel, const QString& text, int item) override {
    ends.push_back({row, col, cancel, text, item});
    return CGridCtrl::OnCellEndEdit(row, col, cancel, text, item);
  }
  // The grid's in-place editor is found by the object name "10".
  QComboBox* combo() const { return findChild<QComboBox*>("10"); }
  QStringList items{"Pop", "Rock", "Jazz"};
  std::vector<EndEdit> ends;
};

class GridCombo : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  }
  // F2 on the focus cell starts editing. The result is null if no combo opened.
  QComboBox* open(int row, int col) {
    grid_.SetFocusCell(row, col);
    QTest::keyClick(&grid_, Qt::Key_F2);
    return grid_.combo();
  }
  QString text(int row, int col) const { return grid_.item(row, col)->text(); }
  ComboGrid grid_;
};

TEST_F(GridCombo, FixedListShowsItemsAndCommitsOnlyOnEnter) {
  QComboBox* combo = open(0, 0);
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentText(), "Rock");
  // The combo sits one pixel above the cell's top edge.
  EXPECT_EQ(combo->geometry().top(), grid_.visualRect(grid_.model()->index(0, 0)).top() - 1);
  // Moving in the closed box is not a choice yet; Escape leaves the cell alone.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->currentText(), "Jazz");
  EXPECT_TRUE(grid_.editing());
  QTest::keyClick(combo, Qt::Key_Escape);
  EXPECT_FALSE(grid_.editing());
  EXPECT_EQ(text(0, 0), "Rock");
  ASSERT_EQ(grid_.ends.size(), 1u);
  EXPECT_TRUE(grid_.ends[0].cancel);

  combo = open(0, 0);
  ASSERT_NE(combo, nullptr);
  // Down moves to "Jazz", item 2, and Return commits it.
  QTest::keyClick(combo, Qt::Key_Down);
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_FALSE(grid_.editing());
  EXPECT_EQ(text(0, 0), "Jazz");
  ASSERT_EQ(grid_.ends.size(), 2u);
  EXPECT_FALSE(grid_.ends[1].cancel);
  EXPECT_EQ(grid_.ends[1].item, 2);
}

TEST_F(GridCombo, EditFieldTakesTypedTextWithTheMatchingItem) {
  // The cases share cell (1,1) and run in order, so the Escape case expects the "Pop" left by the
  // case before it. The item is not checked on Escape.
  struct Case {
    const char* typed;
    int key;
    const char* cell;
    int item;
  } cases[] = {
      {"Blues", Qt::Key_Return, "Blues", -1},
      {"Pop", Qt::Key_Enter, "Pop", 0},
      {"Soul", Qt::Key_Escape, "Pop", -1},
  };
  for (const Case& c : cases) {
    QComboBox* combo = open(1, 1);
    ASSERT_NE(combo, nullptr) << c.typed;
    ASSERT_TRUE(combo->isEditable());
    // Selecting all first makes the typed text replace the current text instead of adding to it.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), c.typed);
    QTest::keyClick(combo->lineEdit(), static_cast<Qt::Key>(c.key));
    EXPECT_FALSE(grid_.editing()) << c.typed;
    EXPECT_EQ(text(1, 1), c.cell) << c.typed;
    if (c.key != Qt::Key_Escape) {
      EXPECT_EQ(grid_.ends.back().item, c.item) << c.typed;
    }
    // The count stays 3 after every case.
    EXPECT_EQ(combo->count(), 3) << "typed text is not added to the list";
  }
}

TEST_F(GridCombo, MouseChoiceInTheListCommitsAtOnceWithinTheHeight) {
  // This gives 33 items, more than fit, so the list must scroll within kComboHeight.
  for (int i = 0; i < 30; ++i) grid_.items << QString("Extra %1").arg(i);
  QComboBox* combo = open(1, 0);
  ASSERT_NE(combo, nullptr);
  combo->showPopup();
  QWidget* popup = combo->view()->window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
  EXPECT_LE(combo->height() + popup->height(), CGridCtrl::kComboHeight);
  // The list ignores a release that comes right after it opened.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  // Item 0 is "Pop".
  const QModelIndex pop = combo->view()->model()->index(0, 0);
  QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, {}, combo->view()->visualRect(pop).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !grid_.editing(); }, 2000));
  EXPECT_EQ(text(1, 0), "Pop");
  EXPECT_EQ(grid_.ends.back().item, 0);
  EXPECT_FALSE(grid_.ends.back().cancel);
}

}  // namespace
