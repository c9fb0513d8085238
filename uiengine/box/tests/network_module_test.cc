// The engine against the box over a real loopback connection handed over as the broker
// hands it: handshake, configuration exchange, page capture sent as a screen update, and
// the connection's end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "outside/standins/box/connection.h"
#include "outside/standins/box/rfb.h"
#include "outside/standins/box/ui_session.h"
#include "platform/base/byte_order.h"
#include "platform/net/handover_record.h"
#include "platform/net/socket_handover.h"
#include "platform/sys/atoms.h"
#include "script_call_record.h"
#include "testkit/fake_browser.h"
#include "testkit/netns.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "uiengine/box/client_message.h"
#include "uiengine/osd/osd_surface.h"
#include "uiengine/quorvale_dll_main.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using common::CUtilityTcp;

// The timeout in milliseconds for the box side's connect, handshake, reads and writes.
constexpr int kBoxMs = 5000;

struct Link {
  int listener = -1;
  std::uint16_t port = 0;
};

// Listening on port 0 lets the kernel pick a free port. getsockname then reads that port back, and
// ntohs turns it to host order.
Link Listen() {
  Link l;
  l.listener = CUtilityTcp::TcpListen(0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(l.listener, reinterpret_cast<sockaddr*>(&sa), &len);
  l.port = ntohs(sa.sin_port);
  return l;
}

// Accepts the box and hands its socket over as the broker does; the engine's end.
int HandOver(int listener) {
  // The box's connection waits in the listener's backlog until this accept, so the box thread may
  // start before Initialize.
  int sock = CUtilityTcp::TcpAccept(listener);
  if (sock < 0) return -1;
  auto channel = net::make_handover_channel();
  // The record carries this process's id. The encoded record and the accepted socket are then sent
  // together on the channel's parent end.
  auto record = net::handover::describe_socket(sock, static_cast<std::uint32_t>(::getpid()));
  if (!channel || !record) return -1;
  auto bytes = net::handover::encode(*record);
  if (!bytes || !net::send_socket(channel->parent.get(), *bytes, sock)) return -1;
  ::close(sock);
  // Every failure returns -1, which Initialize then receives. On success the engine owns the
  // channel's child end.
  return channel->child.release();
}

box::UiOptions Session(bool pal, bool request, bool heartbeat, int seconds, int frames, box::Screen* screen,
                       int* updates) {
  box::UiOptions o;
  o.pal = pal;
  o.request = request;
  o.heartbeat = heartbeat;
  o.seconds = seconds;
  o.frames = frames;
  o.screen = screen;
  o.updates = updates;
  return o;
}

// Each test works in Users/<identity> with a Temp directory under it. TMPDIR, atoms, root and
// registry all point into the temporary directory. The fake browser objects are created with new
// and released in the destructor.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() { std::filesystem::create_directories(work_ / "Temp"); }
  ~NetworkTest() override {
    view_->Release();
    document_->Release();
    window_->Release();
    ::close(link_.listener);
  }
  // A box session on its own thread; its result.
  std::future<int> Box(box::UiOptions options) {
    // Returns -1 if connecting fails and -2 if the handshake fails, otherwise the session's own
    // result.
    return std::async(std::launch::async, [this, options] {
      auto conn = box::Connection::connect("127.0.0.1", link_.port, kBoxMs);
      if (!conn) return -1;
      if (!box::rfb_handshake(*conn, kBoxMs)) return -2;
      return box::run_ui_session(*conn, options);
    });
  }
  // Host events with wparam 0 carry the screen or connection news. The tests use lparam 3 for PAL
  // (576 lines), 2 for NTSC (480 lines) and 4 for the end of the connection.
  bool Posted(std::intptr_t lparam) {
    for (const auto& m : window_->Messages()) {
      if (m.message == browser::WM_HOST_EVENT && m.wparam == 0 && m.lparam == lparam) return true;
    }
    return false;
  }

  // The first arguments of every call of the page's `function` so far, waiting up to 20 s
  // for the last one to be `last`.
  std::vector<std::string> ShownUntil(const std::string& function, const std::string& last) {
    std::vector<std::string> shown;
    testkit::wait_until(
        [&] {
          // Rebuilt on every poll from all copy-data records, because the record list only grows.
          // If 20 s pass first, the calls seen so far are still returned.
          shown.clear();
          for (const auto& record : window_->CopyData()) {
            auto call = browser::UnpackScriptCall(record);
            if (call && call->function == function) shown.push_back(call->arguments[0]);
          }
          return !shown.empty() && shown.back() == last;
        },
        20s);
    return shown;
  }

  testkit::TempDir dir_;
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_.path() / "atoms").string()};
  testkit::ScopedEnv root_{"QBX_ROOT", (dir_.path() / "root").string()};  // favourites, settings registry
  testkit::ScopedEnv registry_{"QBX_REGISTRY", (dir_.path() / "registry").string()};
  std::filesystem::path work_ = dir_.path() / "Users" / "00-0A-0B-FF-10-02";
  Link link_ = Listen();
  browser::fake::View* view_ = new browser::fake::View;
  browser::fake::Document* document_ = new browser::fake::Document;
  browser::fake::HostWindow* window_ = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
};

// Repaint takes blue, green and red, so (0, 0, 255) is red. The box's screen stores red first. The
// pixel at (100, 100) sits at byte (100 × kScreenWidth + 100) × 3, and a tolerance of 3 absorbs
// conversion loss.
TEST_F(NetworkTest, PageArrivesAsOneUpdatePerRequest) {
  for (bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    box::Screen screen;
    int updates = 0;
    auto box = Box(Session(pal, true, true, 4, 1, &screen, &updates));
    CQuorvaleDLLMain engine;
    // The same listener serves both passes, and each pass builds a new engine for the new box.
    ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
    engine.DocumentComplete(document_);
    view_->Repaint(0, 0, 255);  // B, G, R: red
    ASSERT_EQ(box.get(), 0);
    EXPECT_EQ(updates, 1);
    const std::uint8_t* p = &screen.rgb()[(100 * box::kScreenWidth + 100) * 3];
    EXPECT_NEAR(p[0], 255, 3);
    EXPECT_NEAR(p[1], 0, 3);
    EXPECT_NEAR(p[2], 0, 3);
    EXPECT_TRUE(Posted(pal ? 3 : 2));
    engine.Release();
  }
}

// The box never asks for an update, so a repaint sends nothing and the session still ends with 0.
TEST_F(NetworkTest, NoUpdateWithoutARequest) {
  int updates = 0;
  auto box = Box(Session(true, false, true, 2, 0, nullptr, &updates));
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  engine.DocumentComplete(document_);
  view_->Repaint(0, 255, 0);
  EXPECT_EQ(box.get(), 0);
  EXPECT_EQ(updates, 0);
}

// With no heartbeats, the engine closes the connection after more than 2 s, well before the box's
// 20 s, and posts lparam 4.
TEST_F(NetworkTest, ASilentBoxIsClosedAndTheHostTold) {
  auto start = std::chrono::steady_clock::now();
  auto box = Box(Session(true, false, false, 20, 0, nullptr, nullptr));
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_EQ(box.get(), 1);  // closed by the engine, long before its 20 s
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(Posted(4));
}

TEST_F(NetworkTest, ReleaseIsPromptWhileTheBoxHasStoppedReading) {
  // The box answers the configuration, then asks for update after update and reads none.
  auto box = std::async(std::launch::async, [this] {
    auto conn = box::Connection::connect("127.0.0.1", link_.port, kBoxMs);
    if (!conn || !box::rfb_handshake(*conn, kBoxMs)) return false;
    // Each configuration query is answered by sending the same bytes back with kAck in byte 0.
    for (int answers = 0; answers < 2; ++answers) {
      std::array<std::uint8_t, box::dongle::kSize + box::dongle::kConfigSize> m{};
      if (!conn->read_exact(m, kBoxMs)) return false;
      m[0] = box::dongle::kAck;
      if (!conn->write_all(m, kBoxMs)) return false;
    }
    // An update request: type 3, not incremental, origin (0, 0), width 0x02D0 = 720 and height
    // 0x0240 = 576.
    const std::array<std::uint8_t, 10> request{3, 0, 0, 0, 0, 0, 0x02, 0xD0, 0x02, 0x40};
    for (int i = 0; i < 600; ++i) {
      // A new colour for each request means every request has a changed frame to send, while the
      // box reads none of them.
      view_->Repaint(static_cast<std::uint8_t>(i), 0x80, static_cast<std::uint8_t>(255 - i));
      // The loop ends early once a write cannot finish within 200 ms.
      if (!conn->write_all(request, 200)) break;
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
    return true;
  });
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  engine.DocumentComplete(document_);
  ASSERT_TRUE(box.get());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.Release(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A box that answers the two configuration queries, then runs script on its connection.
template <class F>
std::future<bool> ScriptedBox(std::uint16_t port, F script) {
  // Returns false at the first failed step. Otherwise it returns the script's result, after the
  // box has echoed both configuration queries with kAck.
  return std::async(std::launch::async, [port, script] {
    auto conn = box::Connection::connect("127.0.0.1", port, kBoxMs);
    if (!conn || !box::rfb_handshake(*conn, kBoxMs)) return false;
    for (int answers = 0; answers < 2; ++answers) {
      std::array<std::uint8_t, box::dongle::kSize + box::dongle::kConfigSize> m{};
      if (!conn->read_exact(m, kBoxMs)) return false;
      m[0] = box::dongle::kAck;
      if (!conn->write_all(m, kBoxMs)) return false;
    }
    return script(*conn);
  });
}

// Zero-fills or truncates the message to size. For example, {0} with size 20 becomes type 0
// followed by 19 zero bytes.
void Append(std::vector<std::uint8_t>& to, std::vector<std::uint8_t> message, std::size_t size) {
  message.resize(size);
  to.insert(to.end(), message.begin(), message.end());
}

TEST_F(NetworkTest, EveryMessageIsReadByItsLengthThenAHeartbeatIsEchoed) {
  std::vector<std::uint8_t> all;
  Append(all, {0}, 20);
  // The colour count is big-endian in bytes 4 and 5, at 6 bytes a colour: 2 × 6 = 12.
  Append(all, {1, 0, 0, 0, 0, 2}, 6 + 12);                       // two colours
  // The encoding count is in bytes 2 and 3, at 4 bytes an encoding: 3 × 4 = 12.
  Append(all, {2, 0, 0, 3}, 4 + 12);                             // three encodings
  Append(all, {4, 1, 0, 0, 0, 0, 0, 18}, 8);                     // UP
  Append(all, {5}, 6);
  // The cut text length 5 is big-endian in bytes 4 to 7, and that many bytes follow the 8-byte
  // head.
  Append(all, {6, 0, 0, 0, 0, 0, 0, 5, 9, 9, 9, 9, 9}, 8 + 5);   // cut text
  Append(all, {7, 2}, 34);                                       // acknowledge of a pause
  // The length 40 in bytes 4 to 7 is read after the 34 fixed bytes, even though the block is
  // shorter.
  Append(all, {7, 10, 0, 0, 0, 0, 0, 40}, 34 + 40);              // configuration longer than the block
  Append(all, {9, 0, 0, 0, 0, 0, 0x10, 0}, 10);
  Append(all, {9, 0, 0, 0, 0, 0, 0x20, 0}, 10);
  Append(all, {9, 0, 0, 0, 0, 0, 0x30, 0}, 10);                  // three positions at once
  std::vector<std::uint8_t> osd{16, 5, 0};
  for (char ch : std::string("OSDPACK.QBX")) osd.push_back(static_cast<std::uint8_t>(ch));
  // Display request: type 16, kind 5, the name from byte 3, 261 bytes in all.
  Append(all, osd, 261);
  // If any length above were misread, this heartbeat would not be found where it is and its echo
  // would not arrive.
  Append(all, {8, 0x5A}, 2);
  auto box = ScriptedBox(link_.port, [all](box::Connection& conn) {
    if (!conn.write_all(all, kBoxMs)) return false;
    std::array<std::uint8_t, 2> echo{};
    return conn.read_exact(echo, kBoxMs).ok() && echo == std::array<std::uint8_t, 2>{8, 0x5A};
  });
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_TRUE(box.get());
  EXPECT_EQ(engine.Network().Osd().MediaPosition(), 0x3000);
  bool key = false;
  for (const auto& m : window_->Messages()) key |= m.message == browser::WM_HOST_EVENT && m.wparam == 0x26 && m.lparam == 1;
  EXPECT_TRUE(key);
  EXPECT_TRUE(engine.Network().Connected());
  engine.Release();
}

// Records what the display helpers draw.
class RecordingSurface : public OsdSurface {
 public:
  RecordingSurface(std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<std::mutex> mutex,
                   const OsdSurfaceArgs& a)
      : log_(std::move(log)), mutex_(std::move(mutex)) {
    Add("new " + a.media_path + (a.buffer ? "" : " without the capture buffer"));
  }
  ~RecordingSurface() override { Add("delete"); }
  void UpdateProgress(std::int64_t, std::int64_t) override {}
  void SetMediaFile(const std::string& path, const std::string&, int, int) override { Add("file " + path); }
  void SetCaption(const std::string& text) override { Add("caption " + text); }
  void DrawFrame() override {}
  int BuildImagePack() override { return 1; }
  int BuildCurrentFileRecord() override { return 1; }
  void SetPlayState(int s) override { Add("play " + std::to_string(s)); }
  void SetVolumeLevel(int) override {}
  void SetMuteState(int) override {}
  int MuteState() const override { return 0; }

 private:
  void Add(const std::string& line) {
    std::lock_guard lock(*mutex_);
    log_->push_back(line);
  }
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::mutex> mutex_;
};

// 261 bytes with type 16 in byte 0, the kind in byte 1, byte 2 zero and the name from byte 3.
std::vector<std::uint8_t> OsdRequest(std::uint8_t kind, const std::string& name) {
  std::vector<std::uint8_t> m(261, 0);
  m[0] = 16;
  m[1] = kind;
  std::copy(name.begin(), name.end(), m.begin() + 3);
  return m;
}

TEST_F(NetworkTest, DisplayRequestsAndAcknowledgesDriveTheOverlay) {
  const std::string log_file = (dir_.path() / "debug.log").string();
  testkit::ScopedEnv debug_log("QBX_DEBUG_LOG", log_file);
  // With the server atom present, the lock the display takes need not wait.
  sys::global_add_atom("@ZEL_SMS@");  // the box lock waits for the streaming server
  std::vector<std::uint8_t> all;
  Append(all, OsdRequest(4, "/films/a.mpg"), 261);
  Append(all, {7, 3}, 34);                                   // the box stopped
  Append(all, OsdRequest(1, "/tv/Channel005.chn"), 261);
  // Key code 3 is the digit 2, because code n stands for the digit n − 1 (code 1 maps to the first
  // digit key).
  Append(all, {4, 1, 0, 0, 0, 0, 0, 3}, 8);                  // digit 2
  Append(all, {8, 1}, 2);
  auto box = ScriptedBox(link_.port, [all](box::Connection& conn) {
    if (!conn.write_all(all, kBoxMs)) return false;
    std::array<std::uint8_t, 2> echo{};
    // Only the echo's type is checked here. The echo arrives after the engine has handled
    // everything before it.
    return conn.read_exact(echo, kBoxMs).ok() && echo[0] == 8;
  });
  auto drawn = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  CQuorvaleDLLMain engine;
  engine.Network().SetOsdSurfaceFactory(
      [drawn, mutex](const OsdSurfaceArgs& a) { return std::make_unique<RecordingSurface>(drawn, mutex, a); });
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_TRUE(box.get());
  ControlValues& values = engine.Network().Values();
  EXPECT_EQ(values.MediaType(), "CHN");
  EXPECT_EQ(values.CurrentMediaPath(), "/tv/Channel005.chn");
  EXPECT_EQ(values.pause_display, 0);
  EXPECT_EQ(engine.Network().Osd().ChannelNumber(), 2);
  {
    std::lock_guard lock(*mutex);
    // The order shows the surface was built for the film, then replaced for the channel. The digit
    // then appears as the caption "2".
    EXPECT_EQ(*drawn, (std::vector<std::string>{"new /films/a.mpg", "play 1", "delete", "new /tv/Channel005.chn",
                                                "play 0", "caption 2"}));
  }
  engine.Release();
  const std::string log = testkit::read_file(log_file);
  for (const char* line : {"---OSD\n", "APPLY LOCK\n", "TUNE CHANNEL 5\n", "KEY PRESSED =3 S=1 D=0\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // The box lock stays in place after Release.
  EXPECT_TRUE(common::atom_exists(CUtilityTcp::BoxIdentity()));  // the box lock the display took
}

// A box acknowledge with its second parameter (the volume of a volume key).
std::vector<std::uint8_t> Ack(std::uint8_t opcode, std::uint32_t second = 0) {
  std::vector<std::uint8_t> m(34, 0);
  m[0] = 7;
  m[1] = opcode;
  for (int i = 0; i < 4; ++i) m[16 + i] = static_cast<std::uint8_t>(second >> (24 - 8 * i));
  return m;
}

// Sends a heartbeat and reads what the engine sends until its echo: everything written
// before it has been handled by then.
bool HeartbeatEchoed(box::Connection& conn, int timeout_ms = kBoxMs) {
  const std::array<std::uint8_t, 2> beat{8, 0x5A};
  if (!conn.write_all(beat, kBoxMs)) return false;
  for (;;) {
    std::array<std::uint8_t, box::dongle::kSize> m{};
    // Reads one byte at a time, so a command record and the echo can be told apart by byte 0.
    if (!conn.read_exact(std::span(m).first(1), timeout_ms)) return false;
    if (m[0] == 8) return conn.read_exact(std::span(m).subspan(1, 1), kBoxMs).ok() && m[1] == 0x5A;
    // Only commands come before it: the record, then its path and name.
    if (m[0] != box::dongle::kCommand || !conn.read_exact(std::span(m).subspan(1), kBoxMs)) return false;
    // The body is the block length (big-endian, bytes 4 to 7) plus the name length (byte 8). A
    // body larger than 4096 bytes counts as a failure.
    std::vector<std::uint8_t> body(std::size_t{base::get_be32(&m[4])} + m[8]);
    if (body.size() > 4096 || !conn.read_exact(body, kBoxMs)) return false;
  }
}

// Reads the "Threads:" line of /proc/self/status, and returns -1 if that line is missing.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A box that repeats volume keys while the host's thread is busy: one thread waits for the
// host, the rest collapse into the latest volume, and a volume past the box's range is
// taken as its loudest step.
TEST_F(NetworkTest, VolumeAcknowledgesWhileTheHostIsBusyCostOneThread) {
  std::promise<void> host_free;
  std::shared_future<void> freed = host_free.get_future().share();
  // Busy for the volume pop-ups; other page calls go through.
  window_->on_copy_data = [freed](std::uintptr_t, const std::vector<std::uint8_t>& record) -> std::intptr_t {
    auto call = browser::UnpackScriptCall(record);
    if (call && call->function == "DisplayPopupVolume") freed.wait_for(60s);
    return 1;
  };
  // The systems whose I/O thread pauses after each message take minutes for the burst.
  testkit::ScopedEnv version("QBX_WINDOWS_VERSION", "6");
  constexpr int kAcks = 20000;
  std::vector<std::uint8_t> burst;
  // 20000 volume acknowledges with second parameters cycling from 0 to 14, followed by one opcode
  // 7 acknowledge.
  for (int i = 0; i < kAcks; ++i) Append(burst, Ack(6, static_cast<std::uint32_t>(i % 15)), 34);
  Append(burst, Ack(7, 0x80000000u), 34);
  auto more = std::make_shared<int>(-1);
  auto box = ScriptedBox(link_.port, [&burst, more](box::Connection& conn) {
    // The box started other media (not a video): volume keys show on the page.
    if (!conn.write_all(Ack(1), kBoxMs)) return false;
    if (!HeartbeatEchoed(conn)) return false;
    const int before = ThreadCount();
    // The thread count is taken before the burst and again after the echo, so the difference is
    // what the burst cost: at most 4 threads.
    if (!conn.write_all(burst, 60000) || !HeartbeatEchoed(conn, 120000)) return false;
    *more = ThreadCount() - before;
    return true;
  });
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  ASSERT_TRUE(box.get());
  EXPECT_GE(*more, 0);
  EXPECT_LE(*more, 4);
  host_free.set_value();
  // After the host is freed, only the latest volumes reach the page. The last one shown is "0",
  // and at most 3 are shown.
  const auto shown = ShownUntil("DisplayPopupVolume", "0");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "0");
  EXPECT_LE(shown.size(), 3u);
  engine.Release();
}

// A box that fails play after play while the host's thread is busy: the I/O thread goes on
// reading (heartbeats are echoed), one thread waits for the host, the pop-ups that wait
// are few, and the last one shown is the box's latest status.
TEST_F(NetworkTest, StatusAcknowledgesWhileTheHostIsBusyKeepTheBoxRead) {
  std::promise<void> host_free;
  std::shared_future<void> freed = host_free.get_future().share();
  window_->on_copy_data = [freed](std::uintptr_t, const std::vector<std::uint8_t>& record) -> std::intptr_t {
    auto call = browser::UnpackScriptCall(record);
    if (call && call->function == "DisplayPopupMessage") freed.wait_for(60s);
    return 1;
  };
  testkit::ScopedEnv version("QBX_WINDOWS_VERSION", "6");
  constexpr int kAcks = 30;
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < kAcks; ++i) {
    auto ack = Ack(1);
    // i from 0 to 28 gives 1 + i % 16, so codes 1 to 16 and then 1 to 13. The last acknowledge
    // carries 17.
    ack[3] = static_cast<std::uint8_t>(i + 1 == kAcks ? 17 : 1 + i % 16);  // status code
    Append(burst, ack, 34);
  }
  auto more = std::make_shared<int>(-1);
  auto box = ScriptedBox(link_.port, [&burst, more](box::Connection& conn) {
    if (!HeartbeatEchoed(conn)) return false;
    const int before = ThreadCount();
    if (!conn.write_all(burst, kBoxMs) || !HeartbeatEchoed(conn, 60000)) return false;
    *more = ThreadCount() - before;
    return true;
  });
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_TRUE(box.get());
  EXPECT_GE(*more, 0);
  EXPECT_LE(*more, 3);
  host_free.set_value();
  const auto shown = ShownUntil("DisplayPopupMessage", "PAL Video not supported on NTSC display");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "PAL Video not supported on NTSC display");
  // The one call that waits for the host, plus at most kPageCallsWaiting held behind it.
  EXPECT_LE(shown.size(), 1 + kPageCallsWaiting);
  engine.Release();
}

// The box sends a display request before it answers the configuration query: the I/O
// thread handles it and goes on to read the answer while the exchange still waits.
TEST_F(NetworkTest, DisplayRequestBeforeTheConfigurationAnswer) {
  sys::global_add_atom("@ZEL_SMS@");  // the box lock waits for the streaming server
  auto box = std::async(std::launch::async, [this] {
    auto conn = box::Connection::connect("127.0.0.1", link_.port, kBoxMs);
    if (!conn || !box::rfb_handshake(*conn, kBoxMs)) return false;
    for (int answers = 0; answers < 2; ++answers) {
      std::array<std::uint8_t, box::dongle::kSize + box::dongle::kConfigSize> m{};
      if (!conn->read_exact(m, kBoxMs)) return false;
      // The display request comes between the query and its answer, so the engine must handle it
      // while the configuration exchange is waiting.
      if (answers == 0 && !conn->write_all(OsdRequest(4, "/films/a.mpg"), kBoxMs)) return false;
      m[0] = box::dongle::kAck;
      for (std::size_t i = 8; i < 12; ++i) m[box::dongle::kSize + i] = static_cast<std::uint8_t>(0xA0 + i);
      if (!conn->write_all(m, kBoxMs)) return false;
    }
    return true;
  });
  auto drawn = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  CQuorvaleDLLMain engine;
  engine.Network().SetOsdSurfaceFactory(
      [drawn, mutex](const OsdSurfaceArgs& a) { return std::make_unique<RecordingSurface>(drawn, mutex, a); });
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_TRUE(box.get());
  // The first answer arrived within its wait: the query took the box's own bytes.
  const BoxConfig block = engine.Settings().box;
  for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(static_cast<std::size_t>(block.byte(i)), 0xA0 + i) << i;
  {
    std::lock_guard lock(*mutex);
    EXPECT_FALSE(drawn->empty());
  }
  engine.Release();
}

// Heights 576, 480 and 480 are reported as 3 and then 2 only. The repeated 480 posts nothing, and
// the 200 ms gaps let each request be handled in turn.
TEST_F(NetworkTest, HeightChangesAreToldOnce) {
  auto box = ScriptedBox(link_.port, [](box::Connection& conn) {
    for (std::uint8_t high : {0x02, 0x01, 0x01}) {  // 576, 480, 480
      std::array<std::uint8_t, 10> request{3, 1, 0, 0, 0, 0, 0x02, 0xD0, high, static_cast<std::uint8_t>(high == 2 ? 0x40 : 0xE0)};
      if (!conn.write_all(request, kBoxMs)) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  });
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  ASSERT_TRUE(box.get());
  std::vector<std::intptr_t> heights;
  for (const auto& m : window_->Messages()) {
    if (m.message == browser::WM_HOST_EVENT && m.wparam == 0) heights.push_back(m.lparam);
  }
  EXPECT_EQ(heights, (std::vector<std::intptr_t>{3, 2}));
  engine.Release();
}

// Type 12 has no known size, so the engine closes the connection. The box's read then fails at
// once instead of waiting out kBoxMs, and the host gets lparam 4.
TEST_F(NetworkTest, AnUnknownTypeGivesTheConnectionUp) {
  auto box = ScriptedBox(link_.port, [](box::Connection& conn) {
    std::array<std::uint8_t, 4> bad{12, 0, 0, 0};
    if (!conn.write_all(bad, kBoxMs)) return false;
    std::array<std::uint8_t, 1> any{};
    return !conn.read_exact(any, kBoxMs).ok();  // closed, not timed out
  });
  CQuorvaleDLLMain engine;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  EXPECT_TRUE(box.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(Posted(4));
  engine.Release();
}

TEST_F(NetworkTest, HugeCutTextAndManyEncodingsThenCloseCostNothing) {
  // The heads announce 0xFFFFFFFF bytes of cut text, or 0xFFFF encodings (262140 bytes), but only
  // 100000 bytes follow before the box closes.
  for (std::vector<std::uint8_t> head : {std::vector<std::uint8_t>{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                                         std::vector<std::uint8_t>{2, 0, 0xFF, 0xFF}}) {
    auto box = ScriptedBox(link_.port, [head](box::Connection& conn) {
      std::vector<std::uint8_t> bytes = head;
      bytes.resize(head.size() + 100000, 0x41);
      return conn.write_all(bytes, kBoxMs).ok();
    });
    CQuorvaleDLLMain engine;
    ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
    EXPECT_TRUE(box.get());
    // Gives the engine time to read what arrived before Release is timed.
    std::this_thread::sleep_for(300ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.Release(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// Runs fn on a thread inside the namespace; threads it starts stay there.
template <class F>
auto InNetns(const testkit::NetNs& ns, F fn) {
  // The namespace is entered on a new thread, so the test's own thread keeps its namespace. If
  // entering fails, fn is not run and a value-initialized result comes back.
  return std::async(std::launch::async, [&ns, fn] {
    int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return in ? fn() : decltype(fn()){};
  }).get();
}

// A handover of 0 makes Initialize listen on kUiPort itself. Running it inside the namespace keeps
// that port apart from the host's.
TEST_F(NetworkTest, WithoutAHandOverTheEngineListensItself) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root: the UI port in a network namespace of its own";
  testkit::NetNs ns("uil");
  ns.loopback_up();
  CQuorvaleDLLMain engine;
  ASSERT_EQ(InNetns(ns, [&] { return engine.Initialize(view_, 0, window_, work_.string(), 0); }), 1);
  engine.DocumentComplete(document_);
  box::Screen screen;
  int updates = 0;
  auto box = std::async(std::launch::async, [&] {
    return InNetns(ns, [&] {
      std::optional<box::Connection> conn;
      // Up to 100 tries, 20 ms apart, roughly 2 s for the listener to appear.
      for (int i = 0; i < 100 && !conn; ++i) {  // the listener may not run yet
        if (auto c = box::Connection::connect("127.0.0.1", kUiPort, kBoxMs)) conn.emplace(std::move(*c));
        else std::this_thread::sleep_for(20ms);
      }
      if (!conn || !box::rfb_handshake(*conn, kBoxMs)) return -1;
      return box::run_ui_session(*conn, Session(true, true, true, 6, 1, &screen, &updates));
    });
  });
  // The first frame is sent once the box is there: repaint until it has one.
  while (box.wait_for(50ms) != std::future_status::ready) view_->Repaint(0, 0, static_cast<std::uint8_t>(updates ? 0 : 255));
  EXPECT_EQ(box.get(), 0);
  EXPECT_EQ(updates, 1);
  // The new box was greeted on the page as an EXIT key.
  EXPECT_FALSE(window_->CopyData().empty());
  EXPECT_EQ(engine.Release(), 1);
}

// FixedSize gives each type's fixed length, or nullopt for an unknown type. BodySize reads the
// length that follows from the fixed part. For example, 3 colours × 6 = 18, and 2 encodings × 4 =
// 8.
TEST(ClientMessage, EachIsReadWholeByItsLength) {
  namespace cm = client_message;
  struct Case {
    std::vector<std::uint8_t> fixed;
    std::optional<std::size_t> size;
    std::uint64_t body;
  };
  const Case cases[] = {
      {{3, 0, 0, 0, 0, 0, 2, 0xD0, 1, 0xE0}, 10, 0},
      {{1, 0, 0, 0, 0, 3}, 6, 18},                         // three colours
      {{2, 0, 0, 2}, 4, 8},                                // two encodings
      {{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 0xFFFFFFFFu},  // dropped in small pieces
      {{7, 10, 0, 0, 0, 0, 0, 40}, 34, 40},                // a configuration longer than the block
      {{7, 2, 0, 0, 0, 0, 0, 40}, 34, 0},                  // only a configuration has a payload
      {{8, 0}, 2, 0},
      {{16}, 261, 0},
      {{10}, std::nullopt, 0},
      {{17}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fixed[0]));
    EXPECT_EQ(cm::FixedSize(c.fixed[0]), c.size);
    if (!c.size) continue;
    std::vector<std::uint8_t> fixed = c.fixed;
    // BodySize is handed the whole fixed part, zero-filled to its size.
    fixed.resize(*c.size);
    EXPECT_EQ(cm::BodySize(fixed), c.body);
  }
}

TEST_F(NetworkTest, AShortRecordFailsStartUp) {
  auto channel = net::make_handover_channel();
  ASSERT_TRUE(channel);
  std::uint8_t part[100] = {};
  // 100 bytes of zeros stand in place of an encoded record.
  ASSERT_EQ(::write(channel->parent.get(), part, sizeof part), 100);
  // Closing the parent end makes the engine's read hit end of file instead of waiting for the
  // rest.
  channel->parent.reset();
  CQuorvaleDLLMain engine;
  EXPECT_EQ(engine.Initialize(view_, 0, window_, work_.string(), channel->child.release()), 0);
}

}  // namespace
}  // namespace qbx::uiengine
