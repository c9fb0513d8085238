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
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/tcp/utility_tcp.h"
#include "outside/box/connection.h"
#include "outside/box/rfb.h"
#include "outside/box/ui_session.h"
#include "platform/browser/fake_browser.h"
#include "platform/net/handover_record.h"
#include "platform/net/socket_handover.h"
#include "testkit/netns.h"
#include "testkit/temp_dir.h"
#include "uiengine/client_message.h"
#include "uiengine/quorvale_dll_main.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using common::CUtilityTcp;

// Milliseconds the box side waits to connect, handshake and read.
constexpr int kBoxMs = 5000;

struct Link {
  int listener = -1;
  std::uint16_t port = 0;
};

// Port 0 lets the kernel pick a free port; getsockname reads it back and ntohs converts it from
// network order.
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
  // Accepts one box, describes its socket in a record tagged with this process's id and sends the
  // record with the descriptor over the channel's parent end. The local copy is then closed, and
  // the child end is returned for Initialize to read; any failure returns -1.
  int sock = CUtilityTcp::TcpAccept(listener);
  if (sock < 0) return -1;
  auto channel = net::make_handover_channel();
  auto record = net::handover::describe_socket(sock, static_cast<std::uint32_t>(::getpid()));
  if (!channel || !record) return -1;
  auto bytes = net::handover::encode(*record);
  if (!bytes || !net::send_socket(channel->parent.get(), *bytes, sock)) return -1;
  ::close(sock);
  return channel->child.release();
}

// screen and updates may be null when a test does not look at the frames.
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

class NetworkTest : public ::testing::Test {
 protected:
  // TMPDIR and the QBX_ variables point all the engine's files into the test's temporary folder;
  // only TMPDIR is put back by the destructor.
  NetworkTest() {
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    ::setenv("QBX_ATOMS", (dir_.path() / "atoms").c_str(), 1);
    ::setenv("QBX_ROOT", (dir_.path() / "root").c_str(), 1);  // favourites, settings registry
    ::setenv("QBX_REGISTRY", (dir_.path() / "registry").c_str(), 1);
    std::filesystem::create_directories(work_ / "Temp");
  }
  ~NetworkTest() override {
    view_->Release();
    document_->Release();
    window_->Release();
    ::close(link_.listener);
    ::setenv("TMPDIR", base_tmp_.c_str(), 1);
  }
  // A box session on its own thread; its result.
  std::future<int> Box(box::UiOptions options) {
    // The session runs on its own thread because Initialize on the test thread reads the
    // handed-over socket while the box connects and handshakes. The result is -1 when the
    // connection fails, -2 when the handshake fails, otherwise the session's own result.
    return std::async(std::launch::async, [this, options] {
      auto conn = box::Connection::connect("127.0.0.1", link_.port, kBoxMs);
      if (!conn) return -1;
      if (!box::rfb_handshake(*conn, kBoxMs)) return -2;
      return box::run_ui_session(*conn, options);
    });
  }
  // True if the window got a host event with wparam 0 and this lparam; the tests expect 3 after a
  // PAL box, 2 after an NTSC one and 4 after a box is closed.
  bool Posted(std::intptr_t lparam) {
    for (const auto& m : window_->Messages()) {
      if (m.message == browser::WM_HOST_EVENT && m.wparam == 0 && m.lparam == lparam) return true;
    }
    return false;
  }

  std::filesystem::path base_tmp_ = std::filesystem::temp_directory_path();
  testkit::TempDir dir_;
  std::filesystem::path work_ = dir_.path() / "Users" / "00-0A-0B-FF-10-02";
  Link link_ = Listen();
  browser::fake::View* view_ = new browser::fake::View;
  browser::fake::Document* document_ = new browser::fake::Document;
  browser::fake::HostWindow* window_ = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
};

TEST_F(NetworkTest, PageArrivesAsOneUpdatePerRequest) {
  // Each round starts a new engine on the same listener and releases it before the next.
  for (bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    box::Screen screen;
    int updates = 0;
    auto box = Box(Session(pal, true, true, 4, 1, &screen, &updates));
    CQuorvaleDLLMain engine;
    ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
    engine.DocumentComplete(document_);
    // Repaint takes B, G, R; the box's screen is read as R, G, B, so red appears as 255, 0, 0
    // within 3.
    view_->Repaint(0, 0, 255);  // B, G, R: red
    ASSERT_EQ(box.get(), 0);
    EXPECT_EQ(updates, 1);
    // Pixel at column 100, row 100, three bytes each: (100 × kScreenWidth + 100) × 3.
    const std::uint8_t* p = &screen.rgb()[(100 * box::kScreenWidth + 100) * 3];
    EXPECT_NEAR(p[0], 255, 3);
    EXPECT_NEAR(p[1], 0, 3);
    EXPECT_NEAR(p[2], 0, 3);
    EXPECT_TRUE(Posted(pal ? 3 : 2));
    engine.Release();
  }
}

TEST_F(NetworkTest, NoUpdateWithoutARequest) {
  int updates = 0;
  // The box asks for no update, so the repainted page must reach it zero times.
  auto box = Box(Session(true, false, true, 2, 0, nullptr, &updates));
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), HandOver(link_.listener)), 1);
  engine.DocumentComplete(document_);
  view_->Repaint(0, 255, 0);
  EXPECT_EQ(box.get(), 0);
  EXPECT_EQ(updates, 0);
}

TEST_F(NetworkTest, ASilentBoxIsClosedAndTheHostTold) {
  auto start = std::chrono::steady_clock::now();
  // The box sends no heartbeat; its session returns 1 when the engine closes it, after more than 2
  // s.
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
    // Two configuration messages arrive; each is sent back whole with its first byte set to kAck.
    for (int answers = 0; answers < 2; ++answers) {
      std::array<std::uint8_t, box::dongle::kSize + box::dongle::kConfigSize> m{};
      if (!conn->read_exact(m, kBoxMs)) return false;
      m[0] = box::dongle::kAck;
      if (!conn->write_all(m, kBoxMs)) return false;
    }
    // An RFB update request: type 3, not incremental, from 0,0, width 0x02D0 = 720, height 0x0240
    // = 576.
    const std::array<std::uint8_t, 10> request{3, 0, 0, 0, 0, 0, 0x02, 0xD0, 0x02, 0x40};
    // Up to 600 requests, each after a repaint with new colours, so the engine always has a frame
    // to send; a write that cannot finish within 200 ms ends the loop.
    for (int i = 0; i < 600; ++i) {
      view_->Repaint(static_cast<std::uint8_t>(i), 0x80, static_cast<std::uint8_t>(255 - i));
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
  // Release must finish within 2 s although the box has stopped reading the frames sent to it.
  EXPECT_EQ(engine.Release(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Runs fn on a thread inside the namespace; threads it starts stay there.
template <class F>
auto InNetns(const testkit::NetNs& ns, F fn) {
  // setns moves only the calling thread, so the test thread stays outside the namespace. If the
  // namespace cannot be entered, fn is not run and a value-initialised result is returned. ns may
  // be held by reference because get() waits before InNetns returns.
  return std::async(std::launch::async, [&ns, fn] {
    int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return in ? fn() : decltype(fn()){};
  }).get();
}

TEST_F(NetworkTest, WithoutAHandOverTheEngineListensItself) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root: the UI port in a network namespace of its own";
  testkit::NetNs ns("uil");
  ns.loopback_up();
  CQuorvaleDLLMain engine;
  // A zero handover channel makes the engine listen on kUiPort itself, inside the namespace.
  ASSERT_EQ(InNetns(ns, [&] { return engine.Initialize(view_, 0, window_, work_.string(), 0); }), 1);
  engine.DocumentComplete(document_);
  box::Screen screen;
  int updates = 0;
  auto box = std::async(std::launch::async, [&] {
    return InNetns(ns, [&] {
      std::optional<box::Connection> conn;
      // Up to 100 tries 20 ms apart, about 2 s in all.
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

// FixedSize gives the fixed length for a message type, or none for a type it does not know;
// BodySize reads the length that follows from the fixed part. Type 1 with 3 colours gives 3 × 6 =
// 18 bytes, and type 2 with 2 encodings gives 2 × 4 = 8.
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
      {{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 0xFFFFFFFFu},  // refused by the reader's bound
      {{7, 10, 0, 0, 0, 0, 0, 40}, 34, 40},                // a configuration longer than the block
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
    // Zero-padded to the fixed size, so only the leading bytes of each case carry counts.
    fixed.resize(*c.size);
    EXPECT_EQ(cm::BodySize(fixed), c.body);
  }
}

TEST_F(NetworkTest, AShortRecordFailsStartUp) {
  auto channel = net::make_handover_channel();
  ASSERT_TRUE(channel);
  // 100 zero bytes, then the parent end is closed, so the reader meets end of input before a whole
  // record and Initialize returns 0.
  std::uint8_t part[100] = {};
  ASSERT_EQ(::write(channel->parent.get(), part, sizeof part), 100);
  channel->parent.reset();
  CQuorvaleDLLMain engine;
  EXPECT_EQ(engine.Initialize(view_, 0, window_, work_.string(), channel->child.release()), 0);
}

}  // namespace
}  // namespace qbx::uiengine
