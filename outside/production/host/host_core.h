#pragma once
// The host's user-interface side: the 720 x 576 window with its web view, the engine it
// loaded, and the turn-taking of everything that reaches the engine and the page.
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/shared_names.h"
#include "outside/production/host/engine_library.h"
#include "outside/production/host/host_args.h"
#include "outside/production/host/job_queue.h"
#include "outside/production/host/page_call.h"

class QWebEngineView;
class QWebChannel;

namespace qbx::browser {
struct IViewChangeSink;
}

namespace qbx::host {

class HostWindowObject;
class ViewObject;
class DocumentObject;
class PageChannel;

class HostCore {
 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 576;
  static constexpr const char* kClassName = names::kHostWindowClass;
  static constexpr const char* kTitle = names::kHostWindowTitle;

  HostCore(HostArgs args, std::string program_folder);
  ~HostCore();

  // Loads the engine and starts it; false when the host must end: with exit code 0 when
  // asked_to_end said so before the engine started (it is then not started), else 1.
  bool Start(const std::function<bool()>& asked_to_end = {});
  // Releases the engine and ends the event loop with the code.
  void Stop(int code);
  // The SIGTERM path: ends every wait, then stops in turn.
  void Terminate();

  // Reached from the engine on any thread.
  void PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
  std::intptr_t SendMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
  std::intptr_t SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size);
  std::intptr_t UserData() const { return user_data_; }
  void SetUserData(std::intptr_t value) { user_data_ = value; }
  bool Draw(std::uint8_t* surface, int width, int height, int stride);
  void SetViewChangeSink(browser::IViewChangeSink* sink);
  // The page as it is now; generation tells documents apart.
  unsigned Generation() const { return generation_; }
  bool PageInfo(unsigned generation, QString* url, QString* title);
  // The page's body client size as asked for before the last repaint was told: 1 with
  // the size, 0 when the page has no body, -1 when no size is known for this page.
  int BodySize(unsigned generation, int* width, int* height);
  // Evaluates a script expression on the page and waits for its answer.
  bool EvaluateOnPage(unsigned generation, const QString& expression, QVariant* answer);
  PageAnswer CallPage(unsigned generation, const QString& name, const QStringList& args);

  // The pages' export calls (from the web channel).
  void CallExportFromPage(int id, const QString& name, const QVariantList& args);

 private:
  // Runs fn on the user-interface thread in its turn and waits for it; false when the
  // engine is being released or the host stops. Runs at once on that thread.
  bool OnUiThread(const std::function<void()>& fn, bool take_turn);
  bool OnUiThreadNow() const;
  // Takes its turn from the event loop, outside whatever delivers the call now.
  void Defer(std::function<void()> job);
  void OnEvent(std::uintptr_t wparam, std::intptr_t lparam);
  void OnLoadFinished(bool ok);
  void WatchRepaints();
  void NotifySink();
  void StoreBodySize(unsigned generation, const QVariant& answer);
  int RunExport(const QString& name, const QVariantList& args, QString* text_result);
  void LogExport(const QString& name, const QJsonArray& args, const QString& result);

  HostArgs args_;
  std::string program_folder_;
  std::thread::id ui_thread_;
  std::unique_ptr<EngineLibrary> engine_;
  std::unique_ptr<QWidget> form_;
  QWebEngineView* view_ = nullptr;  // owned by the form
  QWebChannel* channel_ = nullptr;
  PageChannel* page_channel_ = nullptr;
  std::unique_ptr<PageCaller> page_caller_;
  JobQueue jobs_;
  HostWindowObject* window_object_ = nullptr;
  ViewObject* view_object_ = nullptr;
  std::atomic<std::intptr_t> user_data_{0};
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> blocking_ended_{false};  // the engine is being released or the host stops
  bool stopping_ = false;
  bool drawing_ = false;
  bool sink_pending_ = false;
  browser::IViewChangeSink* sink_ = nullptr;
  // The body size of the page of that generation; has_body_ false: none.
  unsigned body_generation_ = 0;
  bool has_body_ = false;
  int body_width_ = 0;
  int body_height_ = 0;
  QObject* repaint_filter_ = nullptr;
};

}  // namespace qbx::host
