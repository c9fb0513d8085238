/*
 * Runs callbacks on the thread that owns the Qt application. With no application, the first call
 * starts one detached thread holding its own QApplication and every caller waits until it exists.
 * Calls from other threads block until fn has run there.
 */
#include "platform/ui/ui_thread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qbx::ui {
namespace {

// The library's own application thread; it lives until the process ends.
QApplication* start_own_thread() {
  static std::mutex lock;
  static std::condition_variable ready;
  static QApplication* app = nullptr;
  static bool started = false;
  std::unique_lock g(lock);
  if (!started) {
    started = true;
    std::thread([] {
      static int argc = 1;
      static char name[] = "qbx";
      static char* argv[] = {name, nullptr};
      // Without any display variable Qt would find no screen, so the offscreen platform is chosen.
      if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      QApplication own(argc, argv);
      // Keeps the event loop running when the last dialog closes.
      own.setQuitOnLastWindowClosed(false);
      {
        std::lock_guard g2(lock);
        app = &own;
      }
      ready.notify_all();
      own.exec();
    }).detach();
  }
  // Later callers also wait here until the thread has published app.
  ready.wait(g, [] { return app != nullptr; });
  return app;
}

}  // namespace

void run_on_ui_thread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) app = start_own_thread();
  // A direct call on the application's thread, where a blocking queued call would deadlock.
  if (QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // fn is captured by reference, which holds because the call blocks until it has run.
  QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

}  // namespace qbx::ui
