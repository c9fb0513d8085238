#include "outside/standins/controlhost/dialog_watch.h"

#include <QApplication>
#include <QDialog>
#include <cstdio>

#include "outside/standins/controlhost/dialog_calls.h"
#include "outside/standins/pageframe/window_shot.h"

namespace controlhost {
namespace {

// The control's dialogs and message boxes; the first one shown when there are several.
QDialog* open_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible()) return d;
  }
  return nullptr;
}

}  // namespace

void DialogWatch::start() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  timer_.start(50);
  tick();
}

void DialogWatch::tick() {
  // What the person does in the dialog shows as its calls' reports do.
  report_dialog_here();
  QDialog* dialog = open_dialog();
  if (!shot_.empty()) {
    if (dialog) {
      const std::optional<QImage> image = pageframe::shown_window(dialog);
      if (!image) return;  // not drawn yet
      ok_ = image->save(QString::fromStdString(shot_), "PNG");
      std::printf("shot %s\n", ok_ ? shot_.c_str() : "failed");
      dialog->close();
    } else {
      ok_ = false;
      std::printf("shot none\n");
    }
    shot_.clear();
    return;
  }
  if (!dialog) {
    timer_.stop();
    QApplication::quit();
  }
}

}  // namespace controlhost
