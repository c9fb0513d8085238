#pragma once
// Asks for the four-digit number that protects a favourite folder.
#include "platform/ui/dialog.h"

class CProtectFolderDlg : public qbx::ui::Dialog {
 public:
  explicit CProtectFolderDlg(QWidget* parent = nullptr);
  // The number taken by OK (1 to 9999).
  unsigned value() const { return value_; }

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;

 private:
  // 0 keeps the folder unprotected while the button says "Remove Protection": OK needs
  // four digits that are not all zero.
  bool Acceptable(unsigned* number) const;
  void UpdateOk();

  unsigned value_ = 0;
};
