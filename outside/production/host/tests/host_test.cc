// The installed host program, offscreen, with the scripted engine and with the real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/select.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLongest = 20s;  // start-up of the web engine included

const char kTestPage[] = R"html(<!DOCTYPE html>
<html><head><style>html,body{margin:0;width:720px;height:576px;overflow:hidden;background:rgb(255,0,0)}</style>
<script>
function onKeyDownMenu(k) { return "key " + k; }
function SetColor(r, g, b) { document.body.style.background = "rgb(" + r + "," + g + "," + b + ")"; return "set"; }
function Args() { return arguments.length + ":" + Array.prototype.join.call(arguments, ","); }
function Slow() { var end = Date.now() + 700; while (Date.now() < end) {} return "slow"; }
new QWebChannel(qt.webChannelTransport, function (c) { c.objects.host.setDuration(4242); });
</script></head><body></body></html>
)html";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostProgram {
 public:
  explicit HostProgram(bool scripted_engine) {
    if (scripted_engine) {
      fs::remove(folder_.path("libQbxMedia.so"));
      fs::copy_file(TEST_ENGINE_PATH, folder_.path("libQbxMedia.so"));
    }
    fs::create_directories(work_);
  }
  void Page(const std::string& html) { std::ofstream(work_ / "menu.htm") << html; }
  // The real engine copies the program folder's pages into the work folder at start.
  void InstalledPage(const std::string& html) { std::ofstream(folder_.path("menu.htm")) << html; }
  void Start(std::vector<std::pair<std::string, std::string>> env = {}, std::vector<std::string> args = {}) {
    qbx::testkit::StartOptions o;
    o.args = {"Dir=" + work_.string(), "/invisible"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = std::move(env);
    o.env.emplace_back("QBX_TEST_ENGINE_SOCKET", control_path_);
    if (private_network_ && qbx::testkit::is_root()) {
      ns_ = std::make_unique<qbx::testkit::NetNs>("host");
      ns_->loopback_up();
      o.netns = ns_->name();
    }
    program_ = std::make_unique<qbx::testkit::RunningProgram>(folder_, "QbxMedia", o);
  }
  // The real engine without a hand-over listens on the UI port itself: in a namespace of
  // its own no other test's box or broker meets it there.
  void PrivateNetwork() { private_network_ = true; }
  std::string Log() const { return ReadFile(folder_.debug_log()); }
  // Waits until the debugger output holds the pattern.
  bool WaitLog(const std::string& pattern, std::chrono::milliseconds timeout = kLongest) {
    const std::regex re(pattern);
    return qbx::testkit::wait_until([&] { return std::regex_search(Log(), re); }, timeout);
  }
  // One request to the scripted engine and its answer.
  std::string Ask(const std::string& line) {
    if (control_ < 0) {
      control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, control_path_.c_str(), sizeof a.sun_path - 1);
      timeval t{10, 0};
      ::setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      if (::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no engine";
    }
    std::string out = line + "\n";
    ::send(control_, out.data(), out.size(), MSG_NOSIGNAL);
    std::string reply;
    char c;
    while (::recv(control_, &c, 1, 0) == 1 && c != '\n') reply += c;
    return reply;
  }
  // Asks until the answer matches, for at most the time.
  bool AskUntil(const std::string& line, const std::string& answer, std::chrono::milliseconds timeout) {
    return qbx::testkit::wait_until([&] { return Ask(line) == answer; }, timeout);
  }
  ~HostProgram() {
    if (control_ >= 0) ::close(control_);
  }
  qbx::testkit::RunningProgram& program() { return *program_; }
  const qbx::testkit::ProgramFolder& folder() const { return folder_; }
  fs::path work() const { return work_; }

 private:
  qbx::testkit::ProgramFolder folder_;
  fs::path work_ = folder_.work() / "00-11-22-33-44-55";
  std::string control_path_ = (folder_.tmp() / "engine.sock").string();
  int control_ = -1;
  bool private_network_ = false;
  std::unique_ptr<qbx::testkit::NetNs> ns_;  // outlives the program started in it
  std::unique_ptr<qbx::testkit::RunningProgram> program_;
};

TEST(Host, CarriesKeysPageCallsDrawsAndRepaintsAndEndsOnTerm) {
  HostProgram host(true);
  host.Page(kTestPage);
  host.Start();
  ASSERT_TRUE(host.WaitLog("export DLLDocumentComplete \\[\"file://.*/menu.htm\"\\] -> 1")) << host.Log();
  EXPECT_NE(host.Log().find("engine: initialize " + host.work().string() + " []"), std::string::npos)
      << "no socket: a null text";
  // The page's duration reached the window's user data over the web channel; the page's
  // scripts have run, so page calls are answered in time from here on.
  EXPECT_TRUE(host.AskUntil("userdata", "4242", kLongest));

  // A key posted by the engine reaches the page's key handler.
  EXPECT_EQ(host.Ask("post 38 1"), "ok");
  EXPECT_TRUE(host.WaitLog("QbxMedia: event 38 1\n.*QbxMedia: page \\[\"onKeyDownMenu\",\"38\"\\] -> \"key 38\"\n"
                           "QbxMedia: export DLLSendJavascriptEvent \\[38\\] -> 1"))
      << host.Log();

  // A copy-data call returns once the page function ran; empty arguments are left out.
  EXPECT_EQ(host.Ask("copydata Args a - c"), "copydata 1") << host.Log();
  EXPECT_NE(host.Log().find("QbxMedia: page [\"Args\",\"a\",\"c\"] -> \"2:a,c\""), std::string::npos);
  EXPECT_EQ(host.Ask("copydata Missing - - -"), "copydata 0");

  // An event that arrives while a page call waits for its answer waits its turn.
  EXPECT_EQ(host.Ask("turn Slow 200 40 1"), "ok");
  EXPECT_TRUE(host.WaitLog("QbxMedia: page \\[\"Slow\"\\] -> \"slow\"\nQbxMedia: event 40 1\n", 5s)) << host.Log();

  // The view draws at 720 x 576 in B, G, R; the sink is told of changes, not of draws.
  EXPECT_TRUE(host.AskUntil("draw 700 560", "pixel 0 0 255", 5s)) << "red page";
  EXPECT_EQ(host.Ask("sink"), "ok");
  // Let the page settle: no repaint for 300 ms (bounded).
  std::string before = host.Ask("sinks");
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(300ms);
    std::string now = host.Ask("sinks");
    if (now == before) break;
    before = now;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.Ask("draw 10 10"), "pixel 0 0 255");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.Ask("sinks"), before) << "own draws tell no sink";
  EXPECT_EQ(host.Ask("copydata SetColor 0 0 255"), "copydata 1");
  EXPECT_TRUE(host.AskUntil("draw 10 10", "pixel 255 0 0", 5s)) << "blue page";
  // The repaint (and so the sink) may come just after a draw already showed the change.
  std::string after;
  EXPECT_TRUE(qbx::testkit::wait_until([&] { return (after = host.Ask("sinks")) != before; }, 5s))
      << "the change told the sink";

  // SIGTERM releases the engine and ends the host.
  host.program().kill(SIGTERM);
  auto code = host.program().wait_exit(3s);
  ASSERT_TRUE(code.has_value()) << "ends within 3 s";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(host.WaitLog("engine: release\nQbxMedia: export DLLRelease \\[\\] -> 1\n", 1s)) << host.Log();
}

TEST(Host, InstalledMenuPagesMoveWithKeysOpenListsAndKeepTheDuration) {
  HostProgram host(true);
  host.Start();
  ASSERT_TRUE(host.WaitLog("export DLLDocumentComplete \\[\"file://.*/prog/menu.htm\"\\] -> 1")) << host.Log();
  EXPECT_TRUE(host.AskUntil("copydata SetDuration 125 - -", "copydata 1", kLongest));
  EXPECT_EQ(host.Ask("userdata"), "125");
  EXPECT_EQ(host.Ask("copydata SetDuration 0 - -"), "copydata 1");
  EXPECT_EQ(host.Ask("userdata"), "0") << "0 at stop";
  EXPECT_EQ(host.Ask("copydata DisplayPopupVolume 7 - -"), "copydata 1");
  EXPECT_EQ(host.Ask("copydata DisplayResumeQuestion - - -"), "copydata 1");  // stays until a key
  // A key closes the pop-up; the next ones move from Videos down to Music and open it.
  for (int key : {40, 40, 13}) EXPECT_EQ(host.Ask("post " + std::to_string(key) + " 1"), "ok");
  EXPECT_TRUE(host.WaitLog("QbxMedia: loaded file://.*/prog/list.htm\\?kind=3\n")) << host.Log();
  EXPECT_TRUE(host.WaitLog("QbxMedia: export DLLPrepareDirectoryInfo \\[3,\"\"\\] -> 1\n")) << host.Log();

  // Without a handed-over socket a lost box only shows in the log.
  EXPECT_EQ(host.Ask("post 0 4"), "ok");
  EXPECT_TRUE(host.WaitLog("QbxMedia: event 0 4\n"));
  EXPECT_FALSE(host.program().wait_exit(300ms).has_value());
}

TEST(Host, ALostBoxEndsAHostThatWasHandedItsSocket) {
  HostProgram host(true);
  host.Page(kTestPage);
  host.Start({}, {"Socket=9"});
  ASSERT_TRUE(host.WaitLog("export DLLDocumentComplete .* -> 1")) << host.Log();
  for (const char* event : {"post 0 2", "post 0 3", "post 0 4"}) EXPECT_EQ(host.Ask(event), "ok");
  auto code = host.program().wait_exit(kLongest);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(host.WaitLog("engine: initialize .* \\[9\\]\n(.*\n)*QbxMedia: event 0 2\nQbxMedia: event 0 3\n"
                           "QbxMedia: event 0 4\nengine: release\nQbxMedia: export DLLRelease \\[\\] -> 1\n",
                           1s))
      << host.Log();
}

TEST(Host, AnEngineThatDoesNotStartEndsTheHost) {
  HostProgram host(true);
  host.Page(kTestPage);
  host.Start({{"QBX_TEST_ENGINE_INIT", "0"}}, {"Socket=9"});
  auto code = host.program().wait_exit(kLongest);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(host.WaitLog("engine: initialize .* \\[9\\]\nQbxMedia: export DLLInitialize .* -> 0\n"
                           "engine: release\nQbxMedia: export DLLRelease \\[\\] -> 1\n",
                           1s))
      << host.Log();
}

// Asked to end while the web engine still starts (its box went on to a newer host): the
// engine is never started, so the work folder and the box's atoms stay the newer host's.
TEST(Host, AHostAskedToEndBeforeItsEngineStartsNeverStartsIt) {
  HostProgram host(true);
  host.Page(kTestPage);
  host.Start({}, {"Socket=9"});
  const pid_t pid = host.program().pid();
  // Held from the moment it takes SIGTERM itself, long before its engine could start.
  for (auto end = std::chrono::steady_clock::now() + kLongest; !qbx::testkit::catches_signal(pid, SIGTERM);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << host.Log();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_EQ(host.Log().find("engine: initialize"), std::string::npos);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  auto code = host.program().wait_exit(kLongest);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(host.WaitLog("QbxMedia: asked to end before the engine started\nQbxMedia: exit 0\n", 1s)) << host.Log();
  EXPECT_EQ(host.Log().find("engine: initialize"), std::string::npos) << host.Log();
}

TEST(Host, RealEngineStartsAndAPageCallsItsExports) {
  HostProgram host(false);
  host.PrivateNetwork();
  host.InstalledPage(R"html(<!DOCTYPE html><html><head><script>
function Echo(a, b) { return a + "|" + b; }
var qbx = { done: function (id, result) { window.host.setDuration(id * 10 + result); } };
new QWebChannel(qt.webChannelTransport, function (c) {
  window.host = c.objects.host;
  window.host.call(7, "DLLCallJavascript", ["Echo", "x", "", "y"]);
});
</script></head><body></body></html>)html");
  host.Start();
  EXPECT_TRUE(host.WaitLog("DLL::INIT 0816\n(.*\n)*QbxMedia: export DLLInitialize .* -> 1\n")) << host.Log();
  EXPECT_TRUE(host.WaitLog("export DLLDocumentComplete .* -> 1\n")) << host.Log();
  EXPECT_TRUE(host.WaitLog("QbxMedia: page \\[\"Echo\",\"x\",\"y\"\\] -> \"x\\|y\"\n"
                           "QbxMedia: export DLLCallJavascript \\[\"Echo\",\"x\",\"\",\"y\"\\] -> 1\n"))
      << host.Log();
  host.program().kill(SIGTERM);
  auto code = host.program().wait_exit(3s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The screen of an X server in memory: its frame buffer file is an XWD image.
class Xvfb {
 public:
  explicit Xvfb(const fs::path& dir) : dir_(dir) {
    int fds[2];
    if (!fs::exists("/usr/bin/Xvfb") || ::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-fbdir",
              dir.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    timeval t{10, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    char buffer[16] = {};
    if (::select(fds[0] + 1, &set, nullptr, nullptr, &t) == 1 && ::read(fds[0], buffer, sizeof buffer - 1) > 0) {
      display_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
    }
    // Kept open: the server writes its number again at times, and ends when it cannot.
    number_fd_ = fds[0];
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (number_fd_ >= 0) ::close(number_fd_);
  }
  const std::string& display() const { return display_; }
  // Pixels of the screen with this colour.
  int Count(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    std::string image = ReadFile(dir_ / "Xvfb_screen0");
    auto field = [&](int i) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(image.data()) + 4 * i;
      return static_cast<std::uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    };
    if (image.size() < 100) return 0;
    std::uint32_t header = field(0), width = field(4), height = field(5), bits = field(11), line = field(12),
                  colours = field(19);
    std::size_t start = header + 12ull * colours;
    if (bits != 32 || image.size() < start + static_cast<std::size_t>(line) * height) return 0;
    int count = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const char* p = image.data() + start + y * line + 4 * x;
        if (static_cast<std::uint8_t>(p[0]) == b && static_cast<std::uint8_t>(p[1]) == g &&
            static_cast<std::uint8_t>(p[2]) == r) {
          ++count;
        }
      }
    }
    return count;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int number_fd_ = -1;
  std::string display_;
};

TEST(Host, VisibleOnAnXScreen) {
  HostProgram host(true);
  Xvfb screen(host.folder().tmp());
  if (screen.display().empty()) GTEST_SKIP() << "no Xvfb";
  host.Page(kTestPage);
  host.Start({{"DISPLAY", screen.display()}, {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}}, {"/visible"});
  ASSERT_TRUE(host.WaitLog("export DLLDocumentComplete .* -> 1")) << host.Log();
  int red = 0;
  const int filled = 720 * 576 - 32 * 32;  // the server's pointer may cover some
  EXPECT_TRUE(qbx::testkit::wait_until([&] { return (red = screen.Count(255, 0, 0)) >= filled; }, 10s))
      << "the page fills the 720 x 576 view on the screen: " << red << " red pixels";
  host.program().kill(SIGTERM);
  EXPECT_EQ(host.program().wait_exit(3s), std::optional<int>(0));
}

}  // namespace
