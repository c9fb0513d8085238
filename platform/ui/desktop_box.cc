/*
 * Shows message boxes and the Open dialog only where a person could see them, unless an answerer
 * is set, which then answers instead. Otherwise each entry point checks for a QApplication on a
 * real display. desktop_box writes its line to the debugger output before anything else, then
 * shows the box on the application's thread, either directly or by queueing it there. qt_filters
 * turns a Windows filter list into the ";;"-separated form that QFileDialog expects.
 */
#include "platform/ui/desktop_box.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QThread>

#include "platform/base/debug_log.h"
#include "platform/ui/message_box.h"
#include "platform/ui/answerer.h"

namespace qbx::ui {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// "MPEG Files (*.mpg)\0*.mpg\0All Files (*.*)\0*.*\0" as Qt's "MPEG Files (*.mpg);;All Files (*.*)".
QString qt_filters(const std::string& filters) {
  QStringList names;
  std::size_t at = 0;
  while (at < filters.size()) {
    const std::size_t name_end = filters.find('\0', at);
    // Stops at an empty name (the double NUL that ends a Windows list) or at a name whose pattern
    // has no terminating NUL; the pairs read so far are kept.
    if (name_end == std::string::npos || name_end == at) break;
    const std::size_t pattern_end = filters.find('\0', name_end + 1);
    if (pattern_end == std::string::npos) break;
    const std::string name = filters.substr(at, name_end - at);
    // A name that already holds a '(' is kept as it is: "MPEG Files (*.mpg)" stays, while "Videos"
    // with "*.mpg" becomes "Videos (*.mpg)".
    const std::string pattern = filters.substr(name_end + 1, pattern_end - name_end - 1);
    // Qt reads the patterns from the brackets of the name; add them where the name has none.
    names << (name.find('(') == std::string::npos ? qs(name + " (" + pattern + ")") : qs(name));
    at = pattern_end + 1;
  }
  return names.join(";;");
}

}  // namespace

bool has_display() {
  // qobject_cast yields null for a plain QCoreApplication or QGuiApplication and when no
  // application exists, so no widget could be created then.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

void desktop_box(const std::string& line, const std::string& text, const std::string& caption, UINT flags) {
  base::debug_output(line);
  // With an answerer the box is answered without waiting, and the display check is skipped.
  if (answerer()) {
    MessageBox(nullptr, text, caption, flags);  // answered at once
    return;
  }
  if (!has_display()) return;
  if (QThread::currentThread() == qApp->thread()) {
    MessageBox(nullptr, text, caption, flags);
  } else {
    // The lambda holds copies of text, caption and flags, because the caller's strings may be gone
    // when the queued call runs; the box's result is dropped.
    QMetaObject::invokeMethod(qApp, [text, caption, flags] { MessageBox(nullptr, text, caption, flags); },
                              Qt::QueuedConnection);
  }
}

std::optional<std::string> open_file_dialog(const std::string& filters) {
  if (auto* a = answerer()) return a->pick("Open");
  // Off the application's thread no widget may be created, so this returns nullopt, as it does
  // without a display.
  if (!has_display() || QThread::currentThread() != qApp->thread()) return std::nullopt;
  const QString name = QFileDialog::getOpenFileName(nullptr, "Open", QString(), qt_filters(filters));
  // An empty name is how QFileDialog reports a cancel.
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

}  // namespace qbx::ui
