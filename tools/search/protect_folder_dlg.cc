/*
 * A small dialog that takes a four-digit folder password. The edit accepts at most four digits, OK
 * is enabled only while the text passes Acceptable, and OK stores the number in value_ before
 * closing with IDOK.
 */
#include "tools/search/protect_folder_dlg.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "platform/ui/message_box.h"
#include "tools/search/resource.h"

namespace {

qbx::ui::DialogTemplate protect_template() {
  using qbx::ui::Control;
  return {IDD_PROTECT_FOLDER, "Protect Folder", 186, 90,
          {
              {-1, Control::Text, "Add a 4 digit password to protect this folder.", 7, 7, 172, 20},
              {IDC_PIN, Control::Edit, "", 7, 32, 60, 14},
              {IDOK, Control::DefPushButton, "OK", 75, 69, 50, 14},
              {IDCANCEL, Control::PushButton, "Cancel", 129, 69, 50, 14},
          },
          {}};
}

}  // namespace

CProtectFolderDlg::CProtectFolderDlg(QWidget* parent) : Dialog(protect_template(), parent) {
  if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PIN))) {
    // The validator's parent is the edit, so Qt deletes it along with the edit.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setMaxLength(4);
    // OK is re-evaluated on every change of the text.
    QObject::connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  }
}

// The edit starts empty, so OK starts disabled.
void CProtectFolderDlg::OnInitDialog() { UpdateOk(); }

bool CProtectFolderDlg::Acceptable(unsigned* number) const {
  const std::string text = GetDlgItemText(IDC_PIN);
  if (text.size() != 4) return false;
  unsigned n = 0;
  for (char c : text) {
    // The digits are checked again here, so the rule holds for text that did not come through the
    // validator.
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // "0042" gives 42 and is accepted; "0000" gives 0 and is refused.
  if (n == 0) return false;
  if (number) *number = n;
  return true;
}

void CProtectFolderDlg::UpdateOk() { EnableItem(IDOK, Acceptable(nullptr)); }

void CProtectFolderDlg::OnCommand(int id) {
  if (id == IDOK) {
    unsigned n = 0;
    // Checked again, so value_ only ever holds 1 to 9999 when the dialog ends with IDOK.
    if (!Acceptable(&n)) return;
    value_ = n;
    EndDialog(IDOK);
  } else if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
  }
}
