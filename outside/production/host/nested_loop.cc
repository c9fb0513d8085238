/*
 * Bounds a nested event loop with a single-shot timer that quits it.
 */
#include "outside/production/host/nested_loop.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

namespace qbx::host {

void RunNestedLoop(QEventLoop& loop, int timeout_ms) {
  // The timer lives on the stack, so it stops when the loop returns.
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  timeout.start(timeout_ms);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
  loop.exec();
}

}  // namespace qbx::host
