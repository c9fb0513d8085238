/*
 * Asks for a folder either from the answerer or from Qt's non-native directory dialog. In both
 * cases the answer passes the same final checks: it must be an existing directory and pass the
 * caller's accept test. While the dialog is open, accept runs on each change of the current item
 * to enable or disable Open and OK, and an optional status label shows that item's path.
 */
#include "platform/ui/folder_browser.h"

#include <filesystem>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "platform/ui/answerer.h"

namespace qbx::ui {
namespace {

bool is_folder(const std::string& path) {
  // The error_code overload makes an unreadable path report false instead of throwing.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

std::optional<std::string> browse_for_folder(QWidget* owner, const FolderBrowse& options) {
  std::optional<std::string> chosen;
  if (auto* a = answerer()) {
    chosen = a->pick(options.caption);
  } else {
    QFileDialog dialog(owner, QString::fromStdString(options.caption));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Only the non-native dialog is built from Qt widgets, which the layout and findChild calls
    // below need.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!options.root.empty()) dialog.setDirectory(QString::fromStdString(options.root));
    if (!options.start.empty()) dialog.selectFile(QString::fromStdString(options.start));
    if (!options.prompt.empty()) dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(options.prompt));
    auto* status = options.status_text ? new QLabel(&dialog) : nullptr;
    // Without a layout the label is still a child of the dialog but is not placed.
    if (status && dialog.layout()) dialog.layout()->addWidget(status);
    // Captures by reference are valid because the dialog, and with it this connection, ends before
    // the function returns.
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&](const QString& path) {
      const std::string p = path.toStdString();
      const bool ok = options.accept ? options.accept(p) : true;
      if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
        if (auto* b = box->button(QDialogButtonBox::Open)) b->setEnabled(ok);
        if (auto* b = box->button(QDialogButtonBox::Ok)) b->setEnabled(ok);
      }
      if (status) status->setText(path);
    });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().front().toStdString();
  }
  // The answerer's pick goes through the same checks as the user's choice.
  if (!chosen || !is_folder(*chosen)) return std::nullopt;
  if (options.accept && !options.accept(*chosen)) return std::nullopt;
  return chosen;
}

}  // namespace qbx::ui
