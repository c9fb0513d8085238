#pragma once
// The About box of the Help menu.
#include "platform/ui/dialog.h"

class CAboutDlg : public qbx::ui::Dialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

 protected:
  void OnCommand(int id) override;
};
