// The box's UI session against a scripted PC on a socket pair and a scripted streaming
// server on loopback: when a played file is acknowledged and its end reported, and when a
// shot of the screen is taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/ui_session.h"
#include "platform/base/byte_order.h"

namespace qbx::box {
namespace {

constexpr int kWaitMs = 20000;  // a bound on every wait; nothing should come near it

bool read_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kWaitMs) != 1) return false;
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A stream whose reads carry its time: `reads` replies, each `step` seconds on, as the
// pack clocks (SCR) of a video's program stream, or as the positions of an audio file
// (kind 2) at `kbits` kbit/s; then its end.
struct Timed {
  int kind = 1;
  std::uint32_t kbits = 0;
  double step = 0;
  int reads = 0;
};

// One MPEG-2 pack header with this system clock reference (90 kHz).
std::vector<std::uint8_t> Pack(std::uint64_t scr) {
  std::vector<std::uint8_t> p(2048, 0);
  p[2] = 1;
  p[3] = 0xBA;
  p[4] = static_cast<std::uint8_t>(0x44 | ((scr >> 30) & 7) << 3 | ((scr >> 28) & 3));
  p[5] = static_cast<std::uint8_t>(scr >> 20);
  p[6] = static_cast<std::uint8_t>(((scr >> 15) & 0x1F) << 3 | 0x04 | ((scr >> 13) & 3));
  p[7] = static_cast<std::uint8_t>(scr >> 5);
  p[8] = static_cast<std::uint8_t>((scr & 0x1F) << 3 | 0x04);
  p[9] = 1;
  return p;
}

// A streaming server for one file at a time: it opens with the given status, and the file
// plays on (small reads that tell no time) until end_file(), or as `timed` says; then a
// read finds its end. Records "open NAME" and "close" of each connection.
class StreamServer {
 public:
  explicit StreamServer(int open_status = 0, std::optional<Timed> timed = std::nullopt)
      : open_status_(open_status), timed_(timed) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~StreamServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void end_file() { ended_ = true; }
  std::vector<std::string> requests() {
    std::lock_guard lock(lock_);
    return requests_;
  }

 private:
  void note(const std::string& what) {
    std::lock_guard lock(lock_);
    requests_.push_back(what);
  }
  void accept_loop() {
    while (!stop_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    std::array<std::uint8_t, kStreamHeader> h{};
    int reads = 0;
    while (!stop_ && read_all(fd, h.data(), h.size())) {
      std::vector<std::uint8_t> r(kStreamHeader, 0);
      r[0] = h[0];
      if (h[0] == 2) {
        std::string name(base::get_be16(&h[36]), '\0');
        if (!read_all(fd, reinterpret_cast<std::uint8_t*>(name.data()), name.size())) return;
        note("open " + name);
        r[1] = static_cast<std::uint8_t>(open_status_);
        r[4] = static_cast<std::uint8_t>(timed_ ? timed_->kind : 1);
        if (timed_) base::put_be32(&r[12], timed_->kbits);
        base::put_be32(&r[32], 7);
      } else if (h[0] == 4 && timed_) {
        const int n = reads++;
        if (n < timed_->reads) {
          const double time = n * timed_->step;
          const auto data = timed_->kind == 2 ? std::vector<std::uint8_t>(100, 0x5A)
                                              : Pack(static_cast<std::uint64_t>(time * 90000));
          const auto position = static_cast<std::uint32_t>(timed_->kind == 2 ? (time + timed_->step) * timed_->kbits * 125
                                                                              : (n + 1) * 2048.0);
          base::put_be32(&r[8], static_cast<std::uint32_t>(data.size()));
          base::put_be32(&r[12], position);
          r.insert(r.end(), data.begin(), data.end());
        }
      } else if (h[0] == 4) {
        // A little at a time, so that a file that plays on costs nothing.
        const std::uint32_t n = ended_ ? 0 : 100;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        base::put_be32(&r[8], n);
        r.resize(r.size() + n, 0x5A);
      } else if (h[0] == 3) {
        note("close");
      }
      if (!write_all(fd, r)) return;
    }
  }

  int open_status_;
  std::optional<Timed> timed_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, ended_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

struct Ack {
  int op = -1, error = -1;
};

// The PC's end of the UI connection, with the box's session running on the other end.
class Pc {
 public:
  explicit Pc(UiOptions options) : options_(std::move(options)) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd_ = fds[0];
    options_.request = false;
    options_.heartbeat = false;
    options_.screen = &screen_;
    options_.updates = &updates_;
    box_ = std::thread([this, box_fd = fds[1]] {
      Connection conn(box_fd);
      result_ = run_ui_session(conn, options_);
    });
  }
  ~Pc() {
    ::shutdown(fd_, SHUT_RDWR);
    if (box_.joinable()) box_.join();
    ::close(fd_);
  }
  // The session's result once it has ended by itself.
  int result() {
    box_.join();
    return result_;
  }

  void command(std::uint8_t op, const std::string& path = {}) {
    std::vector<std::uint8_t> m(dongle::kSize, 0);
    m[0] = dongle::kCommand;
    m[dongle::kOpCode] = op;
    m[dongle::kNameLen] = static_cast<std::uint8_t>(path.size());
    if (op == dongle::kMenu) {
      base::put_be32(&m[dongle::kOcLen], 2);
      m.insert(m.end(), {0, 0});
    }
    m.insert(m.end(), path.begin(), path.end());
    EXPECT_TRUE(write_all(fd_, m));
  }
  // The box's next acknowledge (the session sends nothing else here).
  Ack next_ack() {
    std::array<std::uint8_t, dongle::kSize> m{};
    if (!read_all(fd_, m.data(), m.size()) || m[0] != dongle::kAck) return {};
    return {m[dongle::kOpCode], m[dongle::kError]};
  }
  // A rectangle of one luma level (encoding 9).
  void update(int x, int y, int width, int height, std::uint8_t luma) {
    std::vector<std::uint8_t> m(update::kHeaderSize, 0);
    base::put_be16(&m[2], 1);
    base::put_be16(&m[update::kX], static_cast<std::uint16_t>(x));
    base::put_be16(&m[update::kY], static_cast<std::uint16_t>(y));
    base::put_be16(&m[update::kWidth], static_cast<std::uint16_t>(width));
    base::put_be16(&m[update::kHeight], static_cast<std::uint16_t>(height));
    base::put_be32(&m[update::kEncoding], update::kYuvRect);
    const auto pixels = static_cast<std::size_t>(width) * height;
    for (const auto& plane : {std::vector<std::uint8_t>(pixels, luma),
                              std::vector<std::uint8_t>((width + 1) / 2 * 2 * static_cast<std::size_t>(height), 128)}) {
      std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(plane.size())));
      uLongf n = static_cast<uLongf>(packed.size());
      ASSERT_EQ(compress(packed.data(), &n, plane.data(), static_cast<uLong>(plane.size())), Z_OK);
      std::vector<std::uint8_t> block(update::kBlockHeaderSize, 0);
      base::put_be32(&block[0], static_cast<std::uint32_t>(n));
      base::put_be32(&block[4], 2);
      m.insert(m.end(), block.begin(), block.end());
      m.insert(m.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_TRUE(write_all(fd_, m));
  }
  const Screen& screen() const { return screen_; }
  int updates() const { return updates_; }

 private:
  UiOptions options_;
  Screen screen_;
  int updates_ = 0;
  int result_ = -1;
  int fd_ = -1;
  std::thread box_;
};

UiOptions Playing(std::uint16_t stream_port) {
  UiOptions o;
  o.seconds = 60;
  o.stream_port = stream_port;
  return o;
}

TEST(UiSession, APlayIsAcknowledgedOnceItPlaysAndItsEndIsReportedWithAStop) {
  StreamServer server;
  Pc pc(Playing(server.port()));
  pc.command(dongle::kPlay, "/media/a.avi");
  // The file plays on until the server ends it: the acknowledge came before its end.
  Ack play = pc.next_ack();
  EXPECT_EQ(play.op, dongle::kPlay);
  EXPECT_EQ(play.error, 0);
  // Another file replaces it: acknowledged in turn, with no report of the first one's end.
  pc.command(dongle::kPlay, "/media/b.avi");
  play = pc.next_ack();
  EXPECT_EQ(play.op, dongle::kPlay);
  EXPECT_EQ(play.error, 0);
  server.end_file();
  const Ack end = pc.next_ack();
  EXPECT_EQ(end.op, dongle::kStop);
  EXPECT_EQ(end.error, 0);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"open /media/a.avi", "close", "open /media/b.avi", "close"}));
}

TEST(UiSession, AStopFromThePcEndsThePlayWithOneAcknowledge) {
  StreamServer server;
  Pc pc(Playing(server.port()));
  pc.command(dongle::kPlay, "/media/a.avi");
  ASSERT_EQ(pc.next_ack().op, dongle::kPlay);
  pc.command(dongle::kStop);
  const Ack stop = pc.next_ack();
  EXPECT_EQ(stop.op, dongle::kStop);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"open /media/a.avi", "close"}));
  // The stopped file is not reported as ended: the next acknowledge is the menu's.
  pc.command(dongle::kMenu);
  EXPECT_EQ(pc.next_ack().op, dongle::kMenu);
}

TEST(UiSession, APlayThatCannotStartIsAcknowledgedWithItsStatusAndNoEnd) {
  struct Case {
    const char* what;
    bool server;
    int open_status;
    int error;
  } cases[] = {
      {"the server refuses the file", true, 2, 2},
      {"no streaming server", false, 0, dongle::kNoStreamingServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StreamServer> server;
    std::uint16_t port = 1;  // nothing listens on it
    if (c.server) port = server.emplace(c.open_status).port();
    Pc pc(Playing(port));
    pc.command(dongle::kPlay, "/media/a.avi");
    const Ack play = pc.next_ack();
    EXPECT_EQ(play.op, dongle::kPlay);
    EXPECT_EQ(play.error, c.error);
    pc.command(dongle::kMenu);
    EXPECT_EQ(pc.next_ack().op, dongle::kMenu);
  }
}

// A play keeps to the stream's own time, as a box's decoder does: its end is reported only
// once the time its reads carry has passed since it started; a STOP ends it at once.
TEST(UiSession, APlayKeepsToTheStreamsOwnTime) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    Timed timed;
  } cases[] = {
      {"a video's pack clocks, 0 to 1.5 s", {1, 0, 0.25, 7}},
      {"an audio file's positions at 64 kbit/s, to 1.5 s", {2, 64, 0.25, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamServer server(0, c.timed);
    Pc pc(Playing(server.port()));
    pc.command(dongle::kPlay, "/media/a.mpg");
    ASSERT_EQ(pc.next_ack().op, dongle::kPlay);
    const auto started = Clock::now();
    EXPECT_EQ(pc.next_ack().op, dongle::kStop);
    // The acknowledge went out at most one turn of the session after the first read.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1200));
  }
  // Five seconds a read, for good: the STOP does not wait for the next one.
  StreamServer server(0, Timed{1, 0, 5, 1000});
  Pc pc(Playing(server.port()));
  pc.command(dongle::kPlay, "/media/a.mpg");
  ASSERT_EQ(pc.next_ack().op, dongle::kPlay);
  pc.command(dongle::kStop);
  const auto stopped = Clock::now();
  EXPECT_EQ(pc.next_ack().op, dongle::kStop);
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(3));
}

TEST(UiSession, AShotWaitsForAScreenOfMoreThanOneColour) {
  const std::string shot = testing::TempDir() + "shot-" + std::to_string(::getpid()) + ".png";
  std::filesystem::remove(shot);
  UiOptions o;
  o.frames = 1;
  o.shot = shot;
  {
    // The page's background first, then its content.
    o.seconds = 60;
    Pc pc(o);
    pc.update(0, 0, kScreenWidth, kScreenHeight, 40);
    pc.update(100, 100, 32, 16, 200);
    EXPECT_EQ(pc.result(), 0);
    EXPECT_EQ(pc.updates(), 2);
    EXPECT_FALSE(pc.screen().one_colour());
    EXPECT_TRUE(std::filesystem::exists(shot));
  }
  std::filesystem::remove(shot);
  {
    // Only the background within the session's time: no shot, and a failure.
    o.seconds = 1;
    Pc pc(o);
    pc.update(0, 0, kScreenWidth, kScreenHeight, 40);
    EXPECT_EQ(pc.result(), 1);
    EXPECT_EQ(pc.updates(), 1);
    EXPECT_FALSE(std::filesystem::exists(shot));
  }
}

TEST(UiSession, ShotsGoIntoTheirFolderMadeWhenMissing) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("shots-" + std::to_string(::getpid())) / "new";
  std::filesystem::remove_all(folder.parent_path());
  StreamServer server;
  UiOptions o = Playing(server.port());
  o.shots = folder.string();
  Pc pc(o);
  // A painted screen, then a play: the screen before the play is kept.
  pc.update(0, 0, kScreenWidth, kScreenHeight, 40);
  pc.update(100, 100, 32, 16, 200);
  pc.command(dongle::kPlay, "/media/a.avi");
  EXPECT_EQ(pc.next_ack().op, dongle::kPlay);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "screen-01.png"));
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace qbx::box
