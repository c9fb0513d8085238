/*
 * Builds the About box from a fixed template and ends it with code 1 when its OK button is
 * pressed.
 */
#include "tools/offlinetranscode/about_dlg.h"

#include "tools/offlinetranscode/resource.h"

namespace {

constexpr int kOk = 1;

const qbx::ui::DialogTemplate kAbout = {
    IDD_ABOUTBOX, "About Flowcrate", 170, 62,
    {{-1, qbx::ui::Control::Text, "Flowcrate", 40, 10, 119, 8},
     {-1, qbx::ui::Control::Text, "Version 1.0", 40, 25, 119, 8},
     {kOk, qbx::ui::Control::DefPushButton, "OK", 113, 41, 50, 14}},
    {}};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : Dialog(kAbout, parent) {}

void CAboutDlg::OnCommand(int id) {
  // Any other command id leaves the box open.
  if (id == kOk) EndDialog(kOk);
}
