#include "outside/production/host/nested_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <functional>

namespace qbx::host {
namespace {

// Stands for the web engine's pump: a turn is one posted event, and what the page
// answers arrives only on a turn.
class Pump : public QObject {
 public:
  std::function<void()> on_turn;
  void PostTurn() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

 protected:
  void customEvent(QEvent*) override { on_turn(); }
};

TEST(NestedLoop, AWaitStartedFromAPostedEventRunsTheTurnsQueuedBehindIt) {
  int argc = 1;
  char name[] = "host_unit_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  constexpr int kWaitMs = 3000;

  struct Case {
    const char* what;
    bool turn_queued_before_the_wait;
  } cases[] = {{"a turn queued behind the event that waits", true}, {"a turn posted during the wait", false}};
  for (const auto& c : cases) {
    Pump pump;
    QEventLoop wait;
    bool answered = false;
    bool answered_in_the_wait = false;
    pump.on_turn = [&] {
      answered = true;
      wait.quit();
    };
    // A page's call reaches the host as a posted event, and the call waits for the page.
    QMetaObject::invokeMethod(
        &app,
        [&] {
          if (!c.turn_queued_before_the_wait) QTimer::singleShot(10, &pump, [&] { pump.PostTurn(); });
          RunNestedLoop(wait, kWaitMs);
          answered_in_the_wait = answered;
          QCoreApplication::exit();
        },
        Qt::QueuedConnection);
    if (c.turn_queued_before_the_wait) pump.PostTurn();
    app.exec();
    EXPECT_TRUE(answered_in_the_wait) << c.what;
  }
}

TEST(NestedLoop, AWaitWithNoAnswerEndsAtItsTimeout) {
  int argc = 1;
  char name[] = "host_unit_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QEventLoop wait;
  bool returned = false;
  QMetaObject::invokeMethod(
      &app,
      [&] {
        RunNestedLoop(wait, 50);
        returned = true;
        QCoreApplication::exit();
      },
      Qt::QueuedConnection);
  QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace qbx::host
