/*
 * Drives and reports the one dialog whose object name is kDialogName, finding its widgets by
 * object name. Calls come from the calls' thread, and their widget work runs on the user-interface
 * thread through on_ui, which blocks until it is done. g_last_report is used by both threads in
 * turn, so a state is printed only when it differs from the last one printed.
 */
#include "outside/standins/controlhost/dialog_calls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <cstdlib>

namespace controlhost {
namespace {

constexpr const char* kDialogName = "dialog205";
// The dialog's state last printed: by the calls' thread, then, once the calls are done, by
// the user-interface thread.
std::string g_last_report;

// Runs fn on the user-interface thread and waits for it.
template <class Fn>
void on_ui(Fn fn) {
  // A blocking queued call waits for the user-interface thread's event loop, so on that thread
  // itself it would never return; report_dialog_here is the form for that thread.
  QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

QWidget* find_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == kDialogName && w->isVisible()) return w;
  return nullptr;
}

// A left click as the user makes it.
void click_at(QWidget* target, const QPoint& pos) {
  const QPointF global = target->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers each event at once, so the click has taken effect when this returns.
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Clicks a cell until it is the focused one, then once more to activate it.
void activate_cell(QTableWidget* grid, int row, int col) {
  // The item view takes mouse events on its viewport, and visualRect is in viewport coordinates,
  // so the centre lands on the cell only once it has been scrolled into view.
  const QPoint at = grid->visualRect(grid->model()->index(row, col)).center();
  if (grid->currentRow() != row || grid->currentColumn() != col) click_at(grid->viewport(), at);
  click_at(grid->viewport(), at);
}

bool drive(QWidget* dlg, const std::string& verb, const std::string& arg) {
  auto* grid = dlg->findChild<QTableWidget*>("215");
  if (verb == "press") {
    // Any other word maps to no id and fails, as a hidden button does.
    const char* id = arg == "ok" ? "1" : arg == "cancel" ? "2" : arg == "exit" ? "214" : nullptr;
    auto* b = id ? dlg->findChild<QPushButton*>(id) : nullptr;
    if (!b || !b->isVisible()) return false;
    b->click();
    return true;
  }
  if (verb == "category") {
    auto* edit = dlg->findChild<QLineEdit*>("211");
    if (!edit) return false;
    edit->setText(QString::fromStdString(arg));
    return true;
  }
  if (!grid) return false;
  if (verb == "uncheck") {
    const int row = std::atoi(arg.c_str());
    if (row < 0 || row >= grid->rowCount() || !grid->item(row, 0)) return false;
    grid->scrollToItem(grid->item(row, 0));
    // Only a checked box is clicked, so a row that is already unchecked succeeds without a click;
    // the result is read back from the item.
    if (grid->item(row, 0)->data(Qt::CheckStateRole).toInt() == Qt::Checked) activate_cell(grid, row, 0);
    return grid->item(row, 0)->data(Qt::CheckStateRole).toInt() == Qt::Unchecked;
  }
  if (verb == "name") {
    // Splits at the first colon, so the text may hold colons: "2:a:b" names row 2 "a:b".
    const auto colon = arg.find(':');
    if (colon == std::string::npos) return false;
    const int row = std::atoi(arg.substr(0, colon).c_str());
    if (row < 0 || row >= grid->rowCount()) return false;
    grid->scrollToItem(grid->item(row, 1));
    activate_cell(grid, row, 1);
    auto* editor = grid->findChild<QLineEdit*>("10");
    if (!editor) return false;
    editor->setText(QString::fromStdString(arg.substr(colon + 1)));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    return true;
  }
  return false;
}

// "" when no dialog is shown. On the user-interface thread.
std::string dialog_state() {
  QWidget* dlg = find_dialog();
  if (!dlg) return {};
  const QVariant code = dlg->property("error_code");
  // An error_code property makes this an error report ahead of any list; a missing label leaves
  // the text empty.
  if (code.isValid()) {
    auto* label = dlg->findChild<QLabel*>("210");
    return "dialog 205 error " + std::to_string(code.toInt()) + " " + (label ? label->text().toStdString() : "");
  }
  auto* grid = dlg->findChild<QTableWidget*>("215");
  // Without the grid the state is "", the same as no dialog.
  if (!grid) return {};
  std::string now = "dialog 205 list " + std::to_string(grid->rowCount());
  auto* note = dlg->findChild<QLabel*>("209");
  if (note && note->isVisibleTo(dlg)) now += " note " + note->text().toStdString();
  return now;
}

void print_if_changed(const std::string& now) {
  // g_last_report starts empty, so "closed" is printed only after some state has been.
  if (now == g_last_report) return;
  std::printf("%s\n", now.empty() ? "dialog 205 closed" : now.c_str());
  g_last_report = now;
}

}  // namespace

bool is_dialog_call(const std::string& call) {
  for (const char* p : {"press=", "uncheck=", "name=", "category="})
    if (call.rfind(p, 0) == 0) return true;
  return false;
}

bool run_dialog_call(const std::string& call) {
  const auto eq = call.find('=');
  const std::string verb = call.substr(0, eq);
  const std::string arg = call.substr(eq + 1);
  bool ok = false;
  on_ui([&] {
    if (QWidget* dlg = find_dialog()) ok = drive(dlg, verb, arg);
  });
  // 0x80004005 is E_FAIL; having no dialog shown also fails.
  std::printf("%s 0x%08X\n", verb.c_str(), ok ? 0u : 0x80004005u);
  report_dialog();
  return ok;
}

void report_dialog() {
  std::string now;
  on_ui([&] { now = dialog_state(); });
  print_if_changed(now);
}

void report_dialog_here() { print_if_changed(dialog_state()); }

}  // namespace controlhost
