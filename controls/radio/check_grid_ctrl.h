#pragma once
// CCheckGridCtrl: a check box in column 0 of every row, the other columns edited in place;
// even rows shaded.
#include <vector>

#include "controls/radio/grid_ctrl.h"

namespace radio {

class CCheckGridCtrl : public CGridCtrl {
 public:
  using CGridCtrl::CGridCtrl;
  // One flag per row, set for every row added.
  void ResetFlags(int rows);
  bool IsChecked(int row) const { return row >= 0 && static_cast<std::size_t>(row) < flags_.size() && flags_[row]; }

  int GetCellType(int row, int col) override;
  void OnCellCheck(int row, int col) override;
  bool GetCellStyle(int row, int col, CellStyle* style) override;

 private:
  std::vector<bool> flags_;
};

}  // namespace radio
