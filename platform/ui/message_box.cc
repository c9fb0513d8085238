/*
 * Implements MessageBox and MessageBeep over Qt. The flags are split into a button type and an
 * icon. When an answerer is set, it answers in place of the user, and the type's first button is
 * used when it gives no answer. Otherwise a QMessageBox with matching buttons runs modally and its
 * result is mapped back to an ID value.
 */
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/ui/answerer.h"

namespace {

// Yes for the Yes/No kinds, and OK for every other type, MB_OKCANCEL included.
int first_button(UINT type) {
  switch (type) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

QMessageBox::Icon icon_of(UINT icon) {
  switch (icon) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT flags) {
  const UINT type = flags & MB_TYPEMASK;
  const UINT icon = flags & MB_ICONMASK;
  // The answerer gets only the icon part of the flags; value_or stands in the first button when it
  // returns nothing.
  if (auto* a = qbx::ui::answerer()) return a->box(text, caption, icon).value_or(first_button(type));
  QMessageBox box(icon_of(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, owner);
  switch (type) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    // Any other result, such as Escape on a box without Cancel, becomes No for Yes/No, OK for
    // OK-only and Cancel for the rest.
    default: return type == MB_YESNO ? IDNO : (type == MB_OK ? IDOK : IDCANCEL);
  }
}

BOOL MessageBeep(UINT type) {
  if (auto* a = qbx::ui::answerer()) {
    a->beep(type);
  } else {
    QApplication::beep();
  }
  // Returns 1 whichever way the beep went.
  return 1;
}
