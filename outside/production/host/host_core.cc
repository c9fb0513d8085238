/*
 * Runs the host. Start loads the engine, builds a fixed-size widget holding a web view, wires a
 * web channel so pages can call engine exports, hands the engine the window and view objects, and
 * loads the menu page. Calls from the engine arrive on any thread, and OnUiThread moves them to
 * the user-interface thread, either straight away or queued behind earlier work in jobs_. Each
 * successful load bumps generation_, and every page query compares it so that a stale document is
 * refused. Stop queues the engine's Release and the event loop's exit behind pending jobs.
 */
#include "outside/production/host/host_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPixmap>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "outside/production/host/browser_objects.h"
#include "outside/production/host/page_channel.h"
#include "platform/base/debug_log.h"
#include "script_call_record.h"

namespace qbx::host {
namespace {

// How often, in milliseconds, a blocked caller wakes to check whether blocking calls have ended.
constexpr int kBlockingPollMs = 20;

void Report(const QString& text) { base::debug_output(("QbxMedia: " + text).toStdString()); }

// Encodes one JSON value by wrapping it in a one-element array and cutting the brackets. For
// example the text abc becomes "abc" with its quotes, ready to splice into a script.
QString Json(const QJsonValue& value) {
  QJsonArray one{value};
  return QString::fromUtf8(QJsonDocument(one).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Watches the view's drawing widgets: each repaint that is not the host's own draw
// tells the core.
class RepaintFilter : public QObject {
 public:
  explicit RepaintFilter(std::function<void()> on_repaint) : on_repaint_(std::move(on_repaint)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) on_repaint_();
    // Returns false so the paint still reaches the widget.
    return false;
  }

 private:
  std::function<void()> on_repaint_;
};

}  // namespace

HostCore::HostCore(HostArgs args, std::string program_folder)
    : args_(std::move(args)), program_folder_(std::move(program_folder)), ui_thread_(std::this_thread::get_id()) {}

// The window is unregistered and detached before its Release, so engine code still holding a
// reference no longer reaches this core. The page caller and the filter go before form_, whose
// deletion takes the view with it.
HostCore::~HostCore() {
  if (window_object_) {
    browser::unregister_window(window_object_);
    window_object_->Detach();
    window_object_->Release();
  }
  if (view_object_) {
    view_object_->Detach();
    view_object_->Release();
  }
  if (sink_) sink_->Release();
  page_caller_.reset();
  delete repaint_filter_;
  form_.reset();
}

bool HostCore::OnUiThreadNow() const { return std::this_thread::get_id() == ui_thread_; }

// take_turn true queues fn in jobs_ behind earlier jobs. False runs it directly from the event
// loop, which is how Draw and SetViewChangeSink use it.
bool HostCore::OnUiThread(const std::function<void()>& fn, bool take_turn) {
  if (OnUiThreadNow()) {
    fn();
    return true;
  }
  // Once blocking has ended nothing new is posted, and the caller gets false at once.
  if (blocking_ended_) return false;
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    bool done = false;
    bool abandoned = false;
  };
  // The job checks abandoned under the mutex before touching fn. fn is captured by reference and
  // dies with this frame once the caller has returned false.
  auto state = std::make_shared<State>();
  auto job = [state, &fn] {
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) return;
      state->running = true;
    }
    fn();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->cv.notify_all();
  };
  QMetaObject::invokeMethod(
      form_.get(),
      [this, job, take_turn] {
        if (take_turn) {
          jobs_.Submit(job);
        } else {
          job();
        }
      },
      Qt::QueuedConnection);
  std::unique_lock lock(state->mutex);
  for (;;) {
    // The wait wakes every kBlockingPollMs because blocking_ended_ is set without notifying this
    // condition variable.
    if (state->cv.wait_for(lock, std::chrono::milliseconds(kBlockingPollMs), [&] { return state->done; })) return true;
    // Once the job runs it finishes (page waits are bounded); before that, the end of
    // blocking calls abandons it.
    if (blocking_ended_ && !state->running) {
      state->abandoned = true;
      return false;
    }
  }
}

bool HostCore::Start(const std::function<bool()>& asked_to_end) {
  // A host asked to end before its engine started leaves the engine alone: its box has
  // already gone to a newer host, whose work folder and atoms a late start would clear.
  auto ended_early = [&] {
    if (!asked_to_end || !asked_to_end()) return false;
    Report("asked to end before the engine started");
    return true;
  };
  if (ended_early()) return false;
  std::string engine_path = program_folder_ + "libQbxMedia.so";
  auto engine = LoadEngine(engine_path);
  if (!engine) {
    Report(QString::fromStdString("no engine: " + engine.error().message));
    return false;
  }
  engine_ = std::move(engine.value());

  // Every cross-thread call posts to form_, so it is created before the window and view objects
  // are handed out.
  form_ = std::make_unique<QWidget>();
  form_->setObjectName(kClassName);
  form_->setWindowTitle(kTitle);
  form_->setFixedSize(kWidth, kHeight);
  view_ = new QWebEngineView(form_.get());
  view_->setGeometry(0, 0, kWidth, kHeight);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  QWebEnginePage* page = view_->page();
  page_caller_ = std::make_unique<PageCaller>(page);

  // The pages reach the exports over a web channel; its script is put into every page.
  QFile channel_script(":/qtwebchannel/qwebchannel.js");
  // When the resource cannot be opened the script is not injected, and start-up goes on without
  // it.
  if (channel_script.open(QIODevice::ReadOnly)) {
    QWebEngineScript script;
    script.setName("qwebchannel");
    script.setSourceCode(QString::fromUtf8(channel_script.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
  }
  // The channel is parented to the page and the page channel to the channel, so Qt deletes both
  // with the page.
  channel_ = new QWebChannel(page);
  page_channel_ = new PageChannel(this);
  page_channel_->setParent(channel_);
  channel_->registerObject("host", page_channel_);
  page->setWebChannel(channel_);
  QObject::connect(view_, &QWebEngineView::loadFinished, form_.get(), [this](bool ok) { OnLoadFinished(ok); });
  form_->show();

  window_object_ = new HostWindowObject(this);
  view_object_ = new ViewObject(this);
  browser::register_window(window_object_);

  // A second check, at the last point where the engine can still be left unstarted.
  if (ended_early()) return false;
  int result = 0;
  {
    com::Bstr dir(args_.dir);
    com::Bstr socket;
    if (args_.socket) socket = com::Bstr(args_.socket_text);
    BSTR dir_value = dir.get();
    BSTR socket_value = socket.get();
    // Start-up releases first; a thread blocked on the window must not hold it up.
    blocking_ended_ = true;
    // Initialize gets pointers to the raw BSTR values. dir and socket own the strings until the
    // block ends, and socket stays empty when no Socket= was given.
    result = engine_->Initialize(view_object_, 0, window_object_, &dir_value, &socket_value);
    blocking_ended_ = false;
    LogExport("DLLInitialize", QJsonArray{QString::fromStdString(args_.dir), QString::fromStdString(args_.socket_text)},
              QString::number(result));
  }
  // A zero result means the engine did not start. It is released at once, and blocking_ended_
  // stays set, so no thread waits on the user-interface thread afterwards.
  if (result == 0) {
    blocking_ended_ = true;
    int released = engine_->Release();
    LogExport("DLLRelease", {}, QString::number(released));
    return false;
  }

  // A menu.htm in the work folder takes precedence over the one next to the program.
  QString menu = QString::fromStdString(args_.dir) + "/menu.htm";
  if (!QFileInfo::exists(menu)) menu = QString::fromStdString(program_folder_) + "menu.htm";
  view_->load(QUrl::fromLocalFile(menu));
  return true;
}

void HostCore::Stop(int code) {
  // Repeat calls do nothing. Setting blocking_ended_ frees threads waiting in OnUiThread before
  // the engine is released.
  if (stopping_) return;
  stopping_ = true;
  blocking_ended_ = true;
  if (page_caller_) page_caller_->Stop();
  // Release and the exit run as a job, so they come after every job already queued.
  jobs_.Submit([this, code] {
    if (engine_) {
      int released = engine_->Release();
      LogExport("DLLRelease", {}, QString::number(released));
    }
    QCoreApplication::exit(code);
  });
}

void HostCore::Terminate() { Stop(0); }

void HostCore::OnEvent(std::uintptr_t wparam, std::intptr_t lparam) {
  Report(QString("event %1 %2").arg(static_cast<qulonglong>(wparam)).arg(static_cast<qlonglong>(lparam)));
  if (stopping_) return;
  // lparam selects the event; for 1, wparam carries the key that is passed to SendJavascriptEvent.
  switch (lparam) {
    case 1: {
      int key = static_cast<int>(wparam);
      int result = engine_->SendJavascriptEvent(key);
      LogExport("DLLSendJavascriptEvent", QJsonArray{key}, QString::number(result));
      break;
    }
    case 4:
      // The box is gone: a host that was handed the box's socket has nothing more to do.
      if (args_.socket) Stop(0);
      break;
    default:  // 2 and 3: the box's display standard; nothing to do here
      break;
  }
}

// Never blocks. On the user-interface thread, a host event queues a further job, WM_DESTROY stops
// with code 0, and any other message is dropped.
void HostCore::PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  QMetaObject::invokeMethod(
      form_.get(),
      [this, message, wparam, lparam] {
        if (message == browser::WM_HOST_EVENT) {
          jobs_.Submit([this, wparam, lparam] { OnEvent(wparam, lparam); });
        } else if (message == browser::WM_DESTROY) {
          Stop(0);
        }
      },
      Qt::QueuedConnection);
}

std::intptr_t HostCore::SendMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  if (message != browser::WM_HOST_EVENT) return 0;
  // Waits until the event has been handled unless blocking has ended; the result is 0 either way.
  OnUiThread([&] { OnEvent(wparam, lparam); }, true);
  return 0;
}

std::intptr_t HostCore::SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size) {
  if (kind != browser::script_call::kCopyDataKind) return 0;
  // Only script-call records are accepted. Empty arguments are dropped, so a, empty, c reaches the
  // page as a, c.
  auto call = browser::UnpackScriptCall(std::span(static_cast<const std::uint8_t*>(data), size));
  if (!call) return 0;
  QStringList args;
  for (const auto& a : call->arguments) {
    if (!a.empty()) args.append(QString::fromStdString(a));
  }
  QString name = QString::fromStdString(call->function);
  std::intptr_t result = 0;
  // 1 when the page call succeeded, else 0, which includes a user-interface thread that was not
  // reached.
  OnUiThread([&] { result = page_caller_->Call(name, args).ok ? 1 : 0; }, true);
  return result;
}

// surface must hold height rows of stride bytes each, with stride at least 3 * width. The capture
// is cropped to the smaller size and the rest is zeroed. For example, a 720-wide view drawn at
// width 800 copies 2160 bytes per row and zeroes 240.
bool HostCore::Draw(std::uint8_t* surface, int width, int height, int stride) {
  bool drawn = false;
  OnUiThread(
      [&] {
        // drawing_ keeps the paints that grab itself causes from counting as repaints in
        // NotifySink.
        drawing_ = true;
        QImage image = view_->grab().toImage().convertToFormat(QImage::Format_BGR888);
        drawing_ = false;
        int rows = std::min(height, image.height());
        int bytes = 3 * std::min(width, image.width());
        for (int y = 0; y < height; ++y) {
          std::uint8_t* row = surface + static_cast<std::ptrdiff_t>(y) * stride;
          if (y < rows) {
            std::memcpy(row, image.constScanLine(y), static_cast<std::size_t>(bytes));
            std::memset(row + bytes, 0, static_cast<std::size_t>(3 * width - bytes));
          } else {
            std::memset(row, 0, static_cast<std::size_t>(3 * width));
          }
        }
        drawn = true;
      },
      false);
  // False when the user-interface thread was not reached; surface is then untouched.
  return drawn;
}

void HostCore::SetViewChangeSink(browser::IViewChangeSink* sink) {
  // The reference is taken before the handoff. The job clears the local pointer, so the Release
  // below only happens when the job did not run.
  if (sink) sink->AddRef();
  OnUiThread(
      [&] {
        if (sink_) sink_->Release();
        sink_ = sink;
        sink = nullptr;
      },
      false);
  if (sink) sink->Release();  // the host is going
}

void HostCore::NotifySink() {
  // sink_pending_ allows one body-size query in flight at a time. Repaints in the meantime fold
  // into the single notice that follows.
  if (drawing_ || sink_pending_ || !sink_) return;
  sink_pending_ = true;
  // The capture needs the page's body size, and no page answers inside the browser's
  // own callbacks: it is asked for ahead, and the sink is told once it came. The browser
  // always answers, with nothing when the page goes away.
  const unsigned generation = generation_;
  view_->page()->runJavaScript(
      "document.body?[document.body.clientWidth,document.body.clientHeight]:null", QWebEngineScript::MainWorld,
      [this, generation](const QVariant& answer) {
        if (!form_) return;  // the host is going
        StoreBodySize(generation, answer);
        // The notice is posted to the event loop rather than sent from inside the script callback,
        // and it clears sink_pending_ for the next repaint.
        QTimer::singleShot(0, form_.get(), [this] {
          sink_pending_ = false;
          if (sink_) sink_->OnViewChange();
        });
      });
}

void HostCore::StoreBodySize(unsigned generation, const QVariant& answer) {
  // Any answer other than a two-item list, including the null for a page without a body, records
  // no body.
  const QVariantList size = answer.toList();
  body_generation_ = generation;
  has_body_ = size.size() == 2;
  body_width_ = has_body_ ? size[0].toInt() : 0;
  body_height_ = has_body_ ? size[1].toInt() : 0;
}

int HostCore::BodySize(unsigned generation, int* width, int* height) {
  int known = -1;
  OnUiThread(
      [&] {
        // The size counts only if the asked generation is current and is also the one the stored
        // size was measured for; otherwise the result stays -1.
        if (generation != generation_ || body_generation_ != generation) return;
        *width = body_width_;
        *height = body_height_;
        known = has_body_ ? 1 : 0;
      },
      true);
  return known;
}

// Child widgets that appear after a load get the filter too. The qbxWatched property keeps any
// widget from being filtered twice.
void HostCore::WatchRepaints() {
  if (!repaint_filter_) repaint_filter_ = new RepaintFilter([this] { NotifySink(); });
  for (QWidget* child : view_->findChildren<QWidget*>()) {
    if (child->property("qbxWatched").toBool()) continue;
    child->setProperty("qbxWatched", true);
    child->installEventFilter(repaint_filter_);
  }
}

bool HostCore::PageInfo(unsigned generation, QString* url, QString* title) {
  bool ok = false;
  OnUiThread(
      [&] {
        // A stale generation or an unreached thread leaves ok false; a null url or title is simply
        // not filled.
        if (generation != generation_) return;
        if (url) *url = view_->url().toString();
        if (title) *title = view_->title();
        ok = true;
      },
      true);
  return ok;
}

bool HostCore::EvaluateOnPage(unsigned generation, const QString& expression, QVariant* answer) {
  bool ok = false;
  OnUiThread(
      [&] {
        if (generation == generation_) ok = page_caller_->Evaluate(expression, answer);
      },
      true);
  return ok;
}

PageAnswer HostCore::CallPage(unsigned generation, const QString& name, const QStringList& args) {
  PageAnswer answer;
  OnUiThread(
      [&] {
        if (generation == generation_) answer = page_caller_->Call(name, args);
      },
      true);
  return answer;
}

void HostCore::OnLoadFinished(bool ok) {
  QString url = view_->url().toString();
  // A failed load does not bump the generation, so documents of the last good page stay valid.
  if (!ok) {
    Report("load failed " + url);
    return;
  }
  // Bumped before the job is deferred, so a pending DocumentComplete from an older load sees a
  // newer generation and is skipped.
  unsigned generation = ++generation_;
  Report("loaded " + url);
  WatchRepaints();
  Defer([this, generation] {
    if (stopping_ || generation != generation_) return;
    // The engine gets the document holding the creator's one reference. The Release after the call
    // leaves only the references the engine added itself.
    auto* document = new DocumentObject(this, generation);
    int result = engine_->DocumentComplete(document);
    document->Release();
    LogExport("DLLDocumentComplete", QJsonArray{view_->url().toString()}, QString::number(result));
  });
}

void HostCore::Defer(std::function<void()> job) {
  QMetaObject::invokeMethod(form_.get(), [this, job = std::move(job)] { jobs_.Submit(job); }, Qt::QueuedConnection);
}

void HostCore::LogExport(const QString& name, const QJsonArray& args, const QString& result) {
  Report("export " + name + " " + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)) + " -> " + result);
}

void HostCore::CallExportFromPage(int id, const QString& name, const QVariantList& args) {
  // Not inside the channel's delivery: the browser delivers no page answer until it returns.
  Defer([this, id, name, args] {
    if (stopping_) return;
    QString text;
    int result = RunExport(name, args, &text);
    // A text result goes back as a JSON string, otherwise the number does. For example
    // qbx.done(7,3) or qbx.done(7,"/srv/x").
    QString answer = text.isNull() ? QString::number(result) : Json(text);
    view_->page()->runJavaScript(QString("qbx.done(%1,%2)").arg(id).arg(answer), QWebEngineScript::MainWorld);
  });
}

int HostCore::RunExport(const QString& name, const QVariantList& args, QString* text_result) {
  // Arguments are positional. A missing index gives an empty text or 0, so a short argument list
  // still calls the export.
  auto text = [&](int i) { return com::Bstr(i < args.size() ? args[i].toString().toStdString() : std::string()); };
  auto number = [&](int i) { return i < args.size() ? args[i].toInt() : 0; };
  QJsonArray logged = QJsonArray::fromVariantList(args);
  int r = 0;
  EngineLibrary& e = *engine_;
  if (name == "DLLSendCommand") {
    auto t = text(1);
    BSTR b = t.get();
    // SendCommand takes its number from argument 0 and its text from argument 1.
    r = e.SendCommand(number(0), &b);
  } else if (name == "DLLSendJavascriptEvent") {
    r = e.SendJavascriptEvent(number(0));
  } else if (name == "DLLCallJavascript") {
    // The four page arguments are packed into one script-call record whose bytes go to the engine.
    auto record = browser::PackScriptCall(text(0).utf8(), text(1).utf8(), text(2).utf8(), text(3).utf8());
    r = e.CallJavascript(record.data());
  } else if (name == "DLLPlayList_Init" || name == "DLLConfigurationInitialize") {
    r = name == "DLLPlayList_Init" ? e.PlayList_Init() : e.ConfigurationInitialize();
  } else if (name == "DLLXMLSort") {
    r = e.XMLSort(number(0));
  } else if (name == "GetLocalPathFromShareInfo") {
    auto server = text(0);
    auto share = text(1);
    com::Bstr out;
    r = e.LocalPathFromShareInfo(server.get(), share.get(), out.out());
    // The path is only taken when the export returns nonzero; otherwise text_result stays null and
    // the number is logged.
    if (r) *text_result = QString::fromStdString(out.utf8());
  } else {
    // Exports of one text, of a number and a text, and of a number and two texts.
    using OneText = int (*)(BSTR*);
    using NumberText = int (*)(int, BSTR*);
    using NumberTwoTexts = int (*)(int, BSTR*, BSTR*);
    const std::pair<const char*, OneText> one_text[] = {
        {"DLLStartPlayListFile", e.StartPlayListFile}, {"DLLPlayList_Add", e.PlayList_Add},
        {"DLLConfigurationSave", e.ConfigurationSave}, {"DLLXMLSaveStateInfo", e.XMLSaveStateInfo},
        {"DLLPrepareWorkFolder", e.PrepareWorkFolder}, {"DLLPlayList_Folder", e.PlayList_Folder},
        {"DLLXMLHandle", e.XMLHandle}};
    const std::pair<const char*, NumberText> number_text[] = {
        {"DLLPrepareDirectoryInfo", e.PrepareDirectoryInfo},
        {"DLLXMLFavoritesAdd", e.XMLFavoritesAdd},
        {"DLLXMLFavoritesRemove", e.XMLFavoritesRemove}};
    const std::pair<const char*, NumberTwoTexts> number_two_texts[] = {{"DLLXMLFileAdd", e.XMLFileAdd},
                                                                       {"DLLXMLFileRemove", e.XMLFileRemove}};
    // Each table is searched to its end, and known records whether any name matched.
    bool known = false;
    for (const auto& [n, f] : one_text) {
      if (name == n) {
        auto t = text(0);
        BSTR b = t.get();
        r = f(&b);
        known = true;
      }
    }
    for (const auto& [n, f] : number_text) {
      if (name == n) {
        auto t = text(1);
        BSTR b = t.get();
        r = f(number(0), &b);
        known = true;
      }
    }
    for (const auto& [n, f] : number_two_texts) {
      if (name == n) {
        auto t1 = text(1);
        auto t2 = text(2);
        BSTR b1 = t1.get();
        BSTR b2 = t2.get();
        r = f(number(0), &b1, &b2);
        known = true;
      }
    }
    if (!known) {
      Report("no export " + name);
      // An unknown name returns 0 without logging the call.
      return 0;
    }
  }
  LogExport(name, logged, text_result->isNull() ? QString::number(r) : Json(*text_result));
  return r;
}

}  // namespace qbx::host
