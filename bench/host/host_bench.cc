// The host program against a bare web view on the same page, for bench/host/run.sh.
//
//   host_bench bare PAGE N
//     A bare 720 x 576 QWebEngineView, offscreen: prints "repaint" at its first repaint,
//     then "roundtrip_us T" for N runJavaScript round trips, one after the other.
//   host_bench host PROGDIR WORK N
//     Starts PROGDIR/QbxMedia (with the scripted engine as its engine) on WORK/menu.htm,
//     prints "start_to_repaint_ms T" from the start to the engine's first repaint, then
//     "copydata_us T" for N copy-data page calls from the engine's own thread and
//     "copydata_ui_thread_us T" for N made on the host's thread.
//   host_bench time PROGRAM ARGS...
//     Starts a bare child and prints "start_to_repaint_ms T" at its "repaint" line.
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

int Bare(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 1);
  int n = std::atoi(argv[3]);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setFixedSize(720, 576);
  FirstPaint filter;
  bool painted = false;
  filter.on_paint = [&] {
    painted = true;
    std::printf("repaint\n");
    std::fflush(stdout);
  };
  auto watch = [&] {
    for (QWidget* w : view.findChildren<QWidget*>()) w->installEventFilter(&filter);
  };
  watch();
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
    watch();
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
  int out[2];
  if (::pipe(out) != 0) return 1;
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  ::close(out[1]);
  FILE* in = ::fdopen(out[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, in)) {
    if (std::strncmp(line, "repaint", 7) == 0) {
      std::printf("start_to_repaint_ms %.1f\n", Ms(start));
    } else {
      std::fputs(line, stdout);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  while (ReadAll(log).find("engine: first repaint") == std::string::npos && Ms(start) < 30000) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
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
