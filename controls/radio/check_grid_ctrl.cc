/*
 * Adds check-box behaviour to the generic grid: a per-row flag vector answers GetCellType for
 * column 0, a toggle flips the flag in OnCellCheck, and GetCellStyle shades even rows by shifting
 * the palette colours.
 */
#include "controls/radio/check_grid_ctrl.h"

#include <algorithm>

namespace radio {
namespace {

// Adds delta to each RGB channel and clamps it, so -15 on white gives 240 and +60 on black gives
// 60; alpha is not carried over.
QColor shifted(const QColor& c, int delta) {
  auto ch = [&](int v) { return std::clamp(v + delta, 0, 255); };
  return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

}  // namespace

// The flag is mirrored into the cell's check state, for hosts and accessibility tools.
void CCheckGridCtrl::ResetFlags(int rows) {
  // A negative count gives an empty vector and no loop; column-0 items that already exist are
  // reused.
  flags_.assign(static_cast<std::size_t>(std::max(rows, 0)), true);
  for (int r = 0; r < rows; ++r) {
    if (!item(r, 0)) setItem(r, 0, new QTableWidgetItem);
    item(r, 0)->setData(Qt::CheckStateRole, Qt::Checked);
  }
}

int CCheckGridCtrl::GetCellType(int row, int col) {
  if (col != 0) return kCellEdit;
  return IsChecked(row) ? kCellChecked : kCellUnchecked;
}

void CCheckGridCtrl::OnCellCheck(int row, int) {
  // Rows outside the flag vector are ignored, so a grid with rows added after ResetFlags cannot
  // toggle them.
  if (row < 0 || static_cast<std::size_t>(row) >= flags_.size()) return;
  flags_[row] = !flags_[row];
  if (QTableWidgetItem* it = item(row, 0)) it->setData(Qt::CheckStateRole, flags_[row] ? Qt::Checked : Qt::Unchecked);
  viewport()->update();
}

bool CCheckGridCtrl::GetCellStyle(int row, int col, CellStyle* style) {
  // Odd rows keep the grid's default colours.
  if (row % 2 != 0) return false;
  // The focused cell of a selected row stays unshaded, so DrawCell's highlight shows through.
  if (row == focus_row() && col == focus_col() && selectionModel()->isRowSelected(row, QModelIndex())) return false;
  style->has_back = true;
  style->back = shifted(window_color(), -15);
  style->has_text = true;
  style->text = shifted(text_color(), 60);
  return true;
}

}  // namespace radio
