// The host program against a bare web view on the same page, for bench/host/run.sh.
//
//   host_bench bare PAGE N
//     A bare 720 x 576 QWebEngineView, offscreen. At the first repaint of a drawing widget
//     after the page has loaded it appends "engine: first repaint" to QBX_DEBUG_LOG, as
//     the host's engine does on the host's first repaint (the host watches its widgets from
//     the load on and tells the engine through a zero timer); then prints
//     "roundtrip_us T" for N runJavaScript round trips, one after the other.
//   host_bench host PROGDIR WORK N
//     Starts PROGDIR/QbxMedia (with the scripted engine as its engine) on WORK/menu.htm,
//     prints "start_to_repaint_ms T" from the start to the engine's first repaint, then
//     "copydata_us T" for N copy-data page calls from the engine's own thread and
//     "copydata_ui_thread_us T" for N made on the host's thread.
//   host_bench time PROGRAM ARGS...
//     Starts a bare child and prints "start_to_repaint_ms T" when its log line appears,
//     watched as the host's is, then the child's own output.
// Both start-up figures thus time the same event through the same path: fork to the
// first repaint after the load, seen as the same line in a log file polled alike.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

class FirstPaint : public QObject {
 public:
  std::function<void()> on_paint;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && on_paint) {
      auto f = std::move(on_paint);
      on_paint = nullptr;
      f();
    }
    return false;
  }
};

constexpr char kRepaintLine[] = "engine: first repaint";

// As the engine's debug output: one append-mode write of the line.
void AppendLine(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = text + "\n";
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls the log until the text is in it (or 30 s have passed since start).
void WaitForLine(const std::string& log, const char* text, Clock::time_point start) {
  while (ReadAll(log).find(text) == std::string::npos && Ms(start) < 30000) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

int Bare(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 1);
  const char* log = std::getenv("QBX_DEBUG_LOG");
  int n = std::atoi(argv[3]);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setFixedSize(720, 576);
  FirstPaint filter;
  bool painted = false;
  filter.on_paint = [&] {
    QTimer::singleShot(0, &view, [&] {
      painted = true;
      if (log) AppendLine(log, kRepaintLine);
    });
  };
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
    for (QWidget* w : view.findChildren<QWidget*>()) w->installEventFilter(&filter);
    // Each round trip waits for its answer before the next, as a synchronous caller does.
    QTimer::singleShot(painted ? 0 : 500, [&] {
      auto start = Clock::now();
      for (int i = 0; i < n; ++i) {
        QEventLoop wait;
        view.page()->runJavaScript("Args('a')", 0, [&wait](const QVariant&) { wait.quit(); });
        wait.exec();
      }
      std::printf("roundtrip_us %.1f\n", 1000.0 * Ms(start) / n);
      app.quit();
    });
  });
  view.show();
  view.load(QUrl::fromLocalFile(argv[2]));
  return app.exec();
}

int Time(char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/bare_debug.log";
  const std::string out = log + ".out";
  std::remove(log.c_str());
  ::setenv("QBX_DEBUG_LOG", log.c_str(), 1);
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, 1);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  WaitForLine(log, kRepaintLine, start);
  std::printf("start_to_repaint_ms %.1f\n", Ms(start));
  int status = 0;
  ::waitpid(child, &status, 0);
  std::fputs(ReadAll(out).c_str(), stdout);
  return 0;
}

int Host(char** argv) {
  std::string prog = argv[2], work = argv[3];
  int n = std::atoi(argv[4]);
  std::string log = work + "/debug.log", sock = work + "/engine.sock";
  std::remove(log.c_str());
  std::remove(sock.c_str());
  ::setenv("QBX_DEBUG_LOG", log.c_str(), 1);
  ::setenv("QBX_TEST_ENGINE_SOCKET", sock.c_str(), 1);
  ::setenv("QBX_TEST_ENGINE_SINK", "1", 1);
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    std::string program = prog + "/QbxMedia", dir = "Dir=" + work;
    ::execl(program.c_str(), program.c_str(), dir.c_str(), "/invisible", static_cast<char*>(nullptr));
    _exit(127);
  }
  WaitForLine(log, kRepaintLine, start);
  std::printf("start_to_repaint_ms %.1f\n", Ms(start));
  while (ReadAll(log).find("export DLLDocumentComplete") == std::string::npos && Ms(start) < 30000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string request = "copybench " + std::to_string(n) + "\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    std::printf("copydata_us %.1f\n", std::atof(reply.c_str()) / n);
    request = "copybench-ui " + std::to_string(n) + "\n";
    ::send(fd, request.data(), request.size(), 0);
    reply.clear();
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    std::printf("copydata_ui_thread_us %.1f\n", std::atof(reply.c_str()) / n);
  }
  ::close(fd);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "bare") == 0) return Bare(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "time") == 0) return Time(argv);
  if (argc >= 5 && std::strcmp(argv[1], "host") == 0) return Host(argv);
  std::fprintf(stderr, "usage: host_bench bare PAGE N | time PROGRAM ARGS... | host PROGDIR WORK N\n");
  return 2;
}
