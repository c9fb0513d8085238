/*
 * Builds a page call as a JSON array of name and string arguments, wraps it in a script that
 * reports a tag and value, and waits for the answer through RunAndWait. Each wait pushes a shared
 * Wait record on waits_ so Stop can quit every nested loop at once. Call decodes the tag and logs
 * the call text with its result.
 */
#include "outside/production/host/page_call.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "outside/production/host/nested_loop.h"
#include "platform/base/debug_log.h"

namespace qbx::host {

// Shared with the script callback, so an answer arriving after the wait ended still writes to a
// live object.
struct PageCaller::Wait {
  QEventLoop loop;
  bool answered = false;
  QVariant answer;
};

namespace {

// The page answers [0] when the function is missing, [1, value] with its result,
// [2, message] when it threw.
QString CallScript(const QString& call_text) {
  return QStringLiteral(
             "(function(c){var f=window[c[0]];if(typeof f!=='function')return [0];"
             "try{var r=f.apply(window,c.slice(1));"
             "return [1,(r===undefined||r===null)?null:String(r)];}"
             "catch(e){return [2,String(e)];}})(%1)")
      .arg(call_text);
}

}  // namespace

QString PageCallText(const QString& name, const QStringList& args) {
  QJsonArray call{name};
  // Arguments stay strings, so Args(a, c) becomes ["Args","a","c"].
  for (const auto& a : args) call.append(a);
  return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

bool PageCaller::RunAndWait(const QString& script, QVariant* value) {
  if (stopped_) return false;
  auto wait = std::make_shared<Wait>();
  waits_.push_back(wait);
  page_->runJavaScript(script, QWebEngineScript::MainWorld, [wait](const QVariant& v) {
    wait->answered = true;
    wait->answer = v;
    wait->loop.quit();
  });
  // Skips the loop when the answer already came or Stop ran meanwhile.
  if (!wait->answered && !stopped_) RunNestedLoop(wait->loop, kAnswerWaitMs);
  // Waits nest last-in first-out, so the record popped is this call's own.
  waits_.pop_back();
  if (!wait->answered) return false;
  *value = wait->answer;
  return true;
}

bool PageCaller::Evaluate(const QString& script, QVariant* value) { return RunAndWait(script, value); }

PageAnswer PageCaller::Call(const QString& name, const QStringList& args) {
  PageAnswer answer;
  QString call_text = PageCallText(name, args);
  QVariant value;
  if (RunAndWait(CallScript(call_text), &value)) {
    QVariantList list = value.toList();
    // Only tag 1 is success; a missing function, a throw or no answer leave ok false.
    if (!list.isEmpty() && list[0].toInt() == 1) {
      answer.ok = true;
      answer.has_value = list.size() > 1 && !list[1].isNull();
      if (answer.has_value) answer.value = list[1].toString();
    }
  }
  // A value is logged as its JSON string without the array brackets: "key 38" becomes ["key 38"],
  // then "key 38" with its quotes.
  QString result = !answer.ok ? QStringLiteral("failed")
                   : answer.has_value
                       ? QString::fromUtf8(QJsonDocument(QJsonArray{answer.value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)
                       : QStringLiteral("null");
  base::debug_output(("QbxMedia: page " + call_text + " -> " + result).toStdString());
  return answer;
}

// Later RunAndWait calls return false before running any script.
void PageCaller::Stop() {
  stopped_ = true;
  for (auto& wait : waits_) wait->loop.quit();
}

}  // namespace qbx::host
