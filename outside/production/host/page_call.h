#pragma once
// Synchronous calls of the page's script functions. Qt runs script asynchronously, so a
// call waits for its answer in a nested event loop, at most 5 s; a function that is
// missing, throws or does not answer in time fails the call.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QWebEnginePage;

namespace qbx::host {

struct PageAnswer {
  bool ok = false;
  bool has_value = false;  // false for undefined or null
  QString value;           // the function's result as text
};

class PageCaller {
 public:
  static constexpr int kAnswerWaitMs = 5000;

  explicit PageCaller(QWebEnginePage* page) : page_(page) {}
  // Calls window[name](args...); logs "page [NAME,ARGS...] -> RESULT".
  PageAnswer Call(const QString& name, const QStringList& args);
  // Evaluates a script expression and waits for its value; false when it gave none.
  bool Evaluate(const QString& script, QVariant* value);
  // Ends every wait now and fails every later call (the host is stopping).
  void Stop();

 private:
  struct Wait;
  // Runs the script and waits for its answer in a nested loop, at most 5 s.
  bool RunAndWait(const QString& script, QVariant* value);
  QWebEnginePage* page_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Wait>> waits_;  // nested waits, so Stop can end them
};

// The JSON text of a page call's name and arguments, as the host logs it.
QString PageCallText(const QString& name, const QStringList& args);

}  // namespace qbx::host
