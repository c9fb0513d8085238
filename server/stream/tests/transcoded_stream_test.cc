// A box playing files through a scripted transcoder in an installed zelsms: the fake
// stands in for the transcoder's class (and the live-TV class), so every result,
// duration, position and chunk is ours to choose.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sys/atoms.h"
#include "platform/sys/registry.h"
#include "server/stream/stream_limits.h"
#include "server/stream/tests/fake_transcoder_pattern.h"
#include "server/stream/tests/stream_server_fixture.h"
#include "testkit/fake_logind.h"
#include "testkit/netns.h"
#include "testkit/wait.h"

namespace zelsms::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kContinueAtom = "@SMS_CONTINUE@";
constexpr std::int64_t kSecond = 10000000;  // 100 ns units

class TranscodedStreamTest : public StreamServerTest {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    if (IsSkipped()) return;
    script_ = media("script.txt");
    log_ = media("calls.log");
    ::setenv("FAKE_TRANSCODER_SCRIPT", script_.c_str(), 1);
    ::setenv("FAKE_TRANSCODER_LOG", log_.c_str(), 1);
    // No test reaches this computer's own logind: a bus that is not there, unless a test
    // brings its own.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + media("no-bus")).c_str(), 1);
    std::string cmd = "'" + folder_.path("qbxregsvr").string() + "' /s '" FAKE_TRANSCODER_PATH "'";
    ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << cmd;
    script("");
  }
  void TearDown() override {
    ::unsetenv("FAKE_TRANSCODER_SCRIPT");
    ::unsetenv("FAKE_TRANSCODER_LOG");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::unsetenv("QBX_TRACE");
    while (auto a = qbx::sys::global_find_atom(kContinueAtom)) qbx::sys::global_delete_atom(a);
  }
  void script(const std::string& text) { qbx::testkit::write_file(script_, text); }
  // A logind of the test's own, which zelsms started after this reaches.
  std::unique_ptr<qbx::testkit::FakeLogind> own_logind() {
    auto logind = std::make_unique<qbx::testkit::FakeLogind>(media_.path());
    EXPECT_TRUE(logind->ready()) << logind->address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind->address().c_str(), 1);
    return logind;
  }
  std::string calls() const { return fs::exists(log_) ? qbx::testkit::read_file(log_) : std::string(); }
  void clear_calls() { fs::remove(log_); }
  // A file of the given size whose name picks the kind; the fake never reads it.
  std::string file(const std::string& name, std::int64_t size) {
    std::string p = media(name);
    std::ofstream(p).close();
    fs::resize_file(p, static_cast<std::uintmax_t>(size));
    return p;
  }
  qbx::box::StreamClient box(const std::string& from = "127.0.0.1") {
    auto c = connect(from);
    c.set_timeout_ms(30000);
    return c;
  }
  // How many of zelsms's descriptors name the path.
  int open_descriptors(const std::string& path) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(zelsms_->pid()) + "/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) == path) ++n;
    }
    return n;
  }
  // Reads until the server sends nothing more, checking the bytes against the pattern.
  std::int64_t read_to_end(qbx::box::StreamClient& b, std::int64_t from, std::uint32_t count, int* mismatches,
                           qbx::box::DataReply* last) {
    std::int64_t at = from;
    for (int i = 0; i < 1000; ++i) {
      auto r = b.read(count);
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
      if (!r.ok()) break;
      EXPECT_EQ(r->header.status(), 0);
      *last = *r;
      if (r->data.empty()) break;
      for (std::size_t k = 0; k < r->data.size(); ++k) *mismatches += r->data[k] != fake_stream_byte(at + k);
      at += static_cast<std::int64_t>(r->data.size());
    }
    return at - from;
  }
  std::string script_, log_;
};

// The open's reply for each kind of file, and the refused opens, on one connection.
TEST_F(TranscodedStreamTest, OpenRepliesAndRefusals) {
  start();
  auto b = box();
  struct Case {
    const char* name;
    std::int64_t size;
    const char* script;
    int status, kind;
    std::uint32_t rate;
    const char* call;  // the opening call the fake saw
  };
  const Case cases[] = {
      {"clip.avi", 7680000, "duration=600000000\n", 0, 1, 1000, "SetCallback\nCanTranscodeFile\nGetDuration"},
      {"short.mpg.avi", 1024, "duration=5000000\n", 0, 1, 8, nullptr},  // under a second counts as one
      {"nolength.avi", 1024, "duration_fails=1\n", 0, 1, 1536, nullptr},
      {"song.WMA", 5000, "duration=0\n", 0, 2, 96, nullptr},
      {"Jazz.qbx", 300, "", 0, 2, 96, "SetCallback\nCanTranscodeRadio\n"},
      {"h264.avi", 1000, "open=0xA0140049\n", 70, 0, 0, nullptr},
      {"other.avi", 1000, "open=1\n", 50, 0, 0, nullptr},
      {"odd.avi", 1000, "open=0x00720480\n", 50, 0, 0, nullptr},
      {"dir.qbx/movie.avi", 1000, "", 0, 1, 1536, nullptr},  // the name's own extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(media(c.name)).parent_path());
    std::string path = file(c.name, c.size);
    script(c.script);
    clear_calls();
    auto r = b.open(path);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->header.status(), c.status);
    if (c.call) {
      EXPECT_NE(calls().find(c.call), std::string::npos) << calls();
    }
    if (c.status != 0) {
      // Refused: no file held, no session; the connection serves direct requests again
      // (a control request gets no reply there).
      EXPECT_EQ(open_descriptors(path), 0);
      qbx::box::StreamHeader ctrl;
      ctrl.b[0] = 9;
      ASSERT_TRUE(b.send(ctrl).ok());
      EXPECT_FALSE(b.receive(500).ok());
      continue;
    }
    EXPECT_EQ(r->kind(), c.kind);
    EXPECT_EQ(r->width(), 426);
    EXPECT_EQ(r->height(), 200);
    EXPECT_EQ(r->rate(), c.rate);
    EXPECT_EQ(r->size(), c.size);
    EXPECT_EQ(open_descriptors(path), 1);  // kept: its descriptor is the stream id
  }
}

// Read to the end with counts over the ring's size and chunks over it; then closes with
// and without the playlist marker.
TEST_F(TranscodedStreamTest, PlaysEveryByteThenCloses) {
  start();
  constexpr std::int64_t kTotal = 6000000;
  std::string path = file("movie.avi", kTotal);
  script("duration=800000000\ntotal=6000000\nchunk=3000000\n");
  auto b = box();
  auto open = b.open(path);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  auto seek = b.seek(0, 0);
  ASSERT_TRUE(seek.ok());
  EXPECT_EQ(seek->status(), 0);
  // A count above the ring is answered when the ring is full, not after 20 s.
  b.set_timeout_ms(15000);
  int bad = 0;
  qbx::box::DataReply last;
  EXPECT_EQ(read_to_end(b, 0, 4u << 20, &bad, &last), kTotal);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(last.position, kTotal);

  qbx::sys::global_add_atom(kContinueAtom);
  clear_calls();
  auto close = b.close(open->stream_id());
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->status(), 0);
  EXPECT_EQ(calls(), "Stop\nSetCallback0\nDestroyed\n");
  EXPECT_FALSE(zelsms_->wait_exit(500ms).has_value());
  EXPECT_EQ(open_descriptors(path), 0);

  // A new session, closed without the marker: the process ends after the reply.
  qbx::sys::global_delete_atom(qbx::sys::global_find_atom(kContinueAtom));
  open = b.open(path);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  close = b.close(open->stream_id());
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->status(), 0);
  EXPECT_EQ(zelsms_->wait_exit(10s), 0);
  EXPECT_NE(qbx::testkit::read_file(folder_.debug_log()).find("SMS::Prepare to stop"), std::string::npos);
}

// The box program's play: open, seek, read to the end, each reply printed.
TEST_F(TranscodedStreamTest, BoxProgramPlaysToTheEnd) {
  start();
  std::string path = file("clip.wmv", 1000000);
  script("duration=100000000\ntotal=1000000\nchunk=65536\n");
  std::string out = media("out.mpg"), printed = media("printed.txt");
  std::string cmd = "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " +
                    std::to_string(ports_.stream) + " play '" + path + "' --seek 0 --out '" + out + "' > '" +
                    printed + "'";
  ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << qbx::testkit::read_file(printed);
  std::string text = qbx::testkit::read_file(printed);
  EXPECT_EQ(text.rfind("OPEN status=0 kind=1 width=426 height=200 rate=", 0), 0u) << text;
  EXPECT_NE(text.find("SEEK status=0"), std::string::npos);
  EXPECT_NE(text.find("READ status=0 n=0 position=1000000\nbytes: 1000000\n"), std::string::npos) << text;
  std::string got = qbx::testkit::read_file(out);
  ASSERT_EQ(got.size(), 1000000u);
  int bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) bad += static_cast<std::uint8_t>(got[i]) != fake_stream_byte(i);
  EXPECT_EQ(bad, 0);
}

TEST_F(TranscodedStreamTest, ReadWithoutSeekGivesUpAtTheSize) {
  start();
  std::string path = file("clip.avi", 500000);
  script("duration=600000000\ntotal=500000\n");
  auto b = box();
  ASSERT_EQ(b.open(path)->header.status(), 0);
  auto began = std::chrono::steady_clock::now();
  auto r = b.read(65536);
  ASSERT_TRUE(r.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_EQ(r->data.size(), 0u);
  EXPECT_EQ(r->position, 500000);
  EXPECT_EQ(calls().find("Start"), std::string::npos);
}

// One session at a time: a second box is refused and keeps its connection; once the
// session has not been read for more than 10 s, the process ends instead.
TEST_F(TranscodedStreamTest, SecondBoxRefusedThenIdleSessionEndsTheProcess) {
  start();
  std::string path = file("clip.avi", 1000000);
  script("duration=600000000\n");
  auto first = box();
  ASSERT_EQ(first.open(path)->header.status(), 0);
  auto second = box("127.0.0.2");
  auto r = second.open(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->header.status(), 52);
  EXPECT_EQ(open_descriptors(path), 1);
  qbx::box::StreamHeader echo;
  echo.b[0] = 8;
  echo.b[20] = 0x5A;
  auto e = second.echo(echo);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->b, echo.b);

  std::this_thread::sleep_for(11s);
  ASSERT_TRUE(second.send([&] {
    qbx::box::StreamHeader h;
    h.b[0] = 2;
    h.put_be16(36, static_cast<std::uint16_t>(path.size()));
    return h;
  }(), std::vector<std::uint8_t>(path.begin(), path.end())).ok());
  EXPECT_EQ(zelsms_->wait_exit(10s), 0);
  EXPECT_NE(qbx::testkit::read_file(folder_.debug_log()).find("!!! ELAPSED !!!"), std::string::npos);
}

// A stream nobody reads trips the idle watchdog at the next datagram of the
// registration service.
TEST_F(TranscodedStreamTest, UnreadStreamTripsTheWatchdog) {
  start();
  std::string path = file("clip.avi", 1000000);
  script("duration=600000000\n");
  auto b = box();
  ASSERT_EQ(b.open(path)->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  std::this_thread::sleep_for(7s);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ports_.reg);
  // To every IPv4 address: the registration service listens on the adapters' ones.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  const char junk[4] = {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    to.sin_addr = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    ::sendto(s, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::freeifaddrs(list);
  ::close(s);
  EXPECT_EQ(zelsms_->wait_exit(10s), 0);
  EXPECT_NE(qbx::testkit::read_file(folder_.debug_log()).find("---TIMEOUT"), std::string::npos);
}

// A video's close records where the box stopped, unless it was in the last 5 seconds.
TEST_F(TranscodedStreamTest, CloseRecordsTheResumePosition) {
  start();
  qbx::sys::global_add_atom(kContinueAtom);
  constexpr std::int64_t kSize = 7680000;
  const struct {
    std::int64_t position;
    std::int64_t offered;
  } cases[] = {{56 * kSecond, 0}, {30 * kSecond, kSize / 2}};
  auto b = box();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    std::string path = file("clip" + std::to_string(c.position) + ".avi", kSize);
    script("duration=600000000\nposition=" + std::to_string(c.position) + "\n");
    auto open = b.open(path);
    ASSERT_EQ(open->header.status(), 0);
    EXPECT_EQ(open->dropoff(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    ASSERT_EQ(b.close(open->stream_id())->status(), 0);
    open = b.open(path);
    ASSERT_EQ(open->header.status(), 0);
    EXPECT_EQ(open->dropoff(), c.offered);
  }
}

// A close with another id is refused and the stream plays on; a control request is
// passed to the transcoder.
TEST_F(TranscodedStreamTest, WrongIdCloseKeepsThePlayGoing) {
  start();
  std::string path = file("movie.avi", 3000000);
  script("duration=300000000\ntotal=3000000\nchunk=100000\n");
  auto b = box();
  auto open = b.open(path);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  auto first = b.read(1000000);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->data.size(), 1000000u);
  auto close = b.close(open->stream_id() + 1);
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->status(), 12);

  qbx::box::StreamHeader ctrl;
  ctrl.b[0] = 9;
  auto c = b.echo(ctrl);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->type(), 9);
  EXPECT_EQ(c->status(), 0);
  EXPECT_NE(calls().find("Ctrl 0\n"), std::string::npos);

  int bad = 0;
  qbx::box::DataReply last;
  EXPECT_EQ(read_to_end(b, 1000000, 1000000, &bad, &last), 2000000);
  EXPECT_EQ(bad, 0);
}

// A box that goes away while the transcoder waits on a full ring: the session ends at
// once and a new box can open.
TEST_F(TranscodedStreamTest, LostConnectionOverAFullRingEndsTheSession) {
  start();
  std::string path = file("live.avi", 100000000);
  script("duration=6000000000\nchunk=65536\n");  // endless
  {
    auto b = box();
    ASSERT_EQ(b.open(path)->header.status(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    std::this_thread::sleep_for(500ms);  // the ring fills; the callback waits for room
  }
  auto other = box("127.0.0.2");
  int status = -1;
  for (int i = 0; i < 20 && status != 0; ++i) {
    auto r = other.open(path);
    ASSERT_TRUE(r.ok());
    status = r->header.status();
    if (status != 0) std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(status, 0);
  std::string log = calls();
  EXPECT_NE(log.find("SetCallback0\nStop\nDestroyed\n"), std::string::npos) << log;
}

// Reading a transcoded stream keeps the computer awake: one logind inhibitor from the
// first read to the close, and again for the next session until its box goes away.
TEST_F(TranscodedStreamTest, ReadingKeepsTheComputerAwakeUntilTheSessionEnds) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
  auto own = own_logind();
  auto& logind = *own;
  start();
  qbx::sys::global_add_atom(kContinueAtom);
  std::string path = file("movie.avi", 1000000);
  script("duration=100000000\ntotal=1000000\nchunk=65536\n");
  {
    auto b = box();
    auto open = b.open(path);
    ASSERT_EQ(open->header.status(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    EXPECT_EQ(logind.calls(), 0u);  // an opened stream that nobody reads keeps nothing awake
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.read(65536).ok());
    ASSERT_TRUE(logind.wait_calls(1));
    const std::string call = logind.call_text(0);
    EXPECT_EQ(call.rfind("sleep:idle|zelsms|", 0), 0u) << call;
    EXPECT_EQ(call.substr(call.rfind('|')), "|block") << call;
    EXPECT_EQ(logind.calls(), 1u);
    EXPECT_FALSE(logind.released(0, 300ms));
    ASSERT_EQ(b.close(open->stream_id())->status(), 0);
    EXPECT_TRUE(logind.released(0));

    ASSERT_EQ(b.open(path)->header.status(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    ASSERT_TRUE(b.read(65536).ok());
    ASSERT_TRUE(logind.wait_calls(2));
    EXPECT_FALSE(logind.released(1, 300ms));
  }
  EXPECT_TRUE(logind.released(1));
  EXPECT_EQ(logind.calls(), 2u);
}

// A paused box reads nothing for as long as its person likes: one read, and the
// computer stays awake while its connection lives, for a direct stream and a transcoded
// one alike (the box's TCP keeps answering the keepalive probes); trick play holds it
// too, and a close lets it go at once.
TEST_F(TranscodedStreamTest, APausedBoxKeepsTheComputerAwakeUntilItsStreamEnds) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
  auto logind = own_logind();
  std::string clip = media("clip.mpg");
  make_mpeg2(clip, 4);
  std::string movie = file("movie.avi", 100000000);
  script("duration=6000000000\nchunk=65536\n");  // endless
  start();
  auto direct = box("127.0.0.1");
  auto transcoded = box("127.0.0.2");
  auto open = direct.open(clip);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(open->kind(), 1);
  ASSERT_TRUE(direct.read(65536).ok());
  ASSERT_TRUE(logind->wait_calls(1));
  ASSERT_EQ(transcoded.open(movie)->header.status(), 0);
  ASSERT_EQ(transcoded.seek(0, 0)->status(), 0);
  ASSERT_TRUE(transcoded.read(65536).ok());
  ASSERT_TRUE(logind->wait_calls(2));

  // Twice the time in which a gone box's connection is ended.
  EXPECT_FALSE(logind->released(0, 2 * std::chrono::milliseconds(kUserTimeoutMs)))
      << "a paused box let the computer sleep";
  EXPECT_FALSE(logind->released(1, 0ms)) << "a paused transcoded stream let the computer sleep";
  EXPECT_EQ(logind->calls(), 2u);
  ASSERT_TRUE(direct.read(65536).ok());  // play again: the same hold
  ASSERT_TRUE(transcoded.read(65536).ok());
  EXPECT_EQ(logind->calls(), 2u);

  ASSERT_EQ(direct.close(open->stream_id())->status(), 0);
  EXPECT_TRUE(logind->released(0));
  ASSERT_EQ(direct.open(clip)->header.status(), 0);
  ASSERT_TRUE(direct.fast(true).ok());
  ASSERT_TRUE(logind->wait_calls(3));
  EXPECT_FALSE(logind->released(2, 300ms));
}

// When zelsms ends itself, the streams it cuts keep their resume points: another box's
// direct stream when a transcoded close without the playlist marker ends it, and the
// transcoded stream of the box whose turn finds the restart atom.
TEST_F(TranscodedStreamTest, StreamsCutByTheEndOfTheProcessKeepTheirResumePoints) {
  std::string clip = media("clip.mpg");
  make_mpeg2(clip, 1);
  fs::resize_file(clip, 6u << 20);  // 2 MiB read, and more than 2 MiB left
  start();
  auto a = box();
  auto open = a.open(clip);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(open->kind(), 1);
  ASSERT_TRUE(a.read(1u << 20).ok());  // the stream's header
  std::int64_t at = 0;
  for (int i = 0; i < 2; ++i) {
    auto r = a.read(1u << 20);
    ASSERT_TRUE(r.ok());
    at = r->position;
  }
  ASSERT_EQ(at, 2 << 20);
  auto b = box("127.0.0.2");
  auto other = b.open(file("movie.avi", 1000000));
  ASSERT_EQ(other->header.status(), 0);
  ASSERT_EQ(b.close(other->stream_id())->status(), 0);
  ASSERT_EQ(zelsms_->wait_exit(10s), 0);

  start();
  auto c = box();
  open = c.open(clip);
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->dropoff(), at);

  constexpr std::int64_t kSize = 7680000;
  std::string film = file("film.avi", kSize);
  script("duration=600000000\nposition=300000000\n");  // half way
  open = c.open(film);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(c.seek(0, 0)->status(), 0);
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  ASSERT_EQ(zelsms_->wait_exit(10s), 0);

  start();
  auto d = box();
  open = d.open(film);
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->dropoff(), kSize / 2);
}

// A lost connection whose clean-up is still under way (its transcoder slow to stop) when
// another box's turn ends the process keeps its drop-off.
TEST_F(TranscodedStreamTest, ALostStreamStillClosingWhenTheProcessEndsKeepsItsResumePoint) {
  constexpr std::int64_t kSize = 7680000;
  std::string film = file("film.avi", kSize);
  script("duration=600000000\nposition=300000000\nstop_ms=4000\n");  // half way
  start();
  auto other = box("127.0.0.2");
  {
    auto lost = box();
    ASSERT_EQ(lost.open(film)->header.status(), 0);
    ASSERT_EQ(lost.seek(0, 0)->status(), 0);
    ASSERT_TRUE(lost.read(65536).ok());
  }
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return calls().find("Stop\n") != std::string::npos; }, 10s))
      << calls();
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  ASSERT_EQ(zelsms_->wait_exit(10s), 0);
  EXPECT_EQ(calls().find("Destroyed"), std::string::npos) << "the clean-up was not held open:\n" << calls();

  script("duration=600000000\n");
  start();
  auto again = box();
  auto open = again.open(film);
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->dropoff(), kSize / 2);
}

// Without logind the play goes on as before; the absence is traced once.
TEST_F(TranscodedStreamTest, WithoutLogindThePlayGoesOn) {
  ::setenv("QBX_TRACE", "1", 1);
  start();
  qbx::sys::global_add_atom(kContinueAtom);
  constexpr std::int64_t kTotal = 300000;
  std::string path = file("movie.avi", kTotal);
  script("duration=100000000\ntotal=300000\nchunk=65536\n");
  auto b = box();
  for (int session = 0; session < 2; ++session) {
    auto open = b.open(path);
    ASSERT_EQ(open->header.status(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    int bad = 0;
    qbx::box::DataReply last;
    EXPECT_EQ(read_to_end(b, 0, 65536, &bad, &last), kTotal);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(b.close(open->stream_id())->status(), 0);
  }
  const std::string log = qbx::testkit::read_file(folder_.debug_log());
  const std::size_t first = log.find("no logind inhibitor");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("no logind inhibitor", first + 1), std::string::npos) << log;
}

// Channel files go to the live-TV class, opened before its callback is set; without
// that class they cannot play.
TEST_F(TranscodedStreamTest, ChannelFilesUseTheLiveTvClass) {
  start();
  std::string path = file("news.chn", 100);
  auto b = box();
  auto r = b.open(path);
  ASSERT_EQ(r->header.status(), 0);
  EXPECT_EQ(r->kind(), 1);
  EXPECT_EQ(calls(), "CanTranscodeFile\nSetCallback\nGetDuration\n");

  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{627D7B01-AA3B-4409-A9C6-39CA0D65D779}"), 0);
  r = b.open(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->header.status(), 51);
}

// The UI engine names files on this PC's shares in their UNC form; the transcoder is given
// the local file.
TEST_F(TranscodedStreamTest, ThisPcsSharePathsReachTheTranscoderAsLocalFiles) {
  const std::string conf = media("smb.conf");
  qbx::testkit::write_file(conf, "[global]\n netbios name = MEDIAPC\n[Films]\n path = " + media_.str() + "\n");
  ::setenv("QBX_SMB_CONF", conf.c_str(), 1);  // zelsms inherits it
  start();
  ::unsetenv("QBX_SMB_CONF");
  file("movie.avi", 1000);
  auto b = box();
  auto r = b.open("//MEDIAPC/Films/movie.avi");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->header.status(), 0);
}

// Trick play scans what the transcoder sends for an I-frame; with none it ends empty.
// A transcoder that does not run again: the seek or the read that starts it tells the box
// the transcoder's code at once, and the next seek tries again.
TEST_F(TranscodedStreamTest, RefusedStartReachesTheBox) {
  start();
  qbx::sys::global_add_atom(kContinueAtom);  // the closes between sessions keep the server
  std::string path = file("clip.avi", 1000000);
  auto b = box();
  auto starts = [&] {
    std::string log = calls();
    int n = 0;
    for (std::size_t at = log.find("Start\n"); at != std::string::npos; at = log.find("Start\n", at + 1))
      n += at == 0 || log[at - 1] == '\n';
    return n;
  };
  const std::string clip = "duration=100000000\ntotal=1000000\ninterval_ms=20\n";

  // Never starts: 53, the decode graph does not run.
  script(clip + "start=0xA0140006\n");
  auto open = b.open(path);
  ASSERT_EQ(open->header.status(), 0);
  clear_calls();
  EXPECT_EQ(b.seek(0, 0)->status(), 53);
  EXPECT_EQ(b.seek(0, 0)->status(), 53);
  EXPECT_EQ(starts(), 2);
  ASSERT_EQ(b.close(open->stream_id())->status(), 0);

  // Plays after the first seek (which starts it twice: to open the play, and after
  // moving), then does not start after a seek while playing (71), nor on the seek after that.
  script(clip + "start_ok=2\nstart=0xA014004B\n");
  open = b.open(path);
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(b.seek(0, 0)->status(), 0);
  EXPECT_EQ(b.seek(500000, 0)->status(), 71);
  clear_calls();
  EXPECT_EQ(b.seek(0, 0)->status(), 71);
  EXPECT_EQ(starts(), 1);
  ASSERT_EQ(b.close(open->stream_id())->status(), 0);

  // Plays after the first seek, then does not start when a read ends trick play: the read says so instead of waiting.
  open = b.open(path);
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(b.seek(0, 0)->status(), 0);
  ASSERT_TRUE(b.fast(true).ok());
  clear_calls();
  auto r = b.read(65536);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->header.status(), 71);
  EXPECT_TRUE(r->data.empty());
  EXPECT_EQ(calls().substr(0, 23), "StopSeeking\nStop\nStart\n");
  EXPECT_EQ(b.seek(0, 0)->status(), 71);
  ASSERT_EQ(b.close(open->stream_id())->status(), 0);
}

TEST_F(TranscodedStreamTest, FastReadFindsAnIFrame) {
  std::string mpeg = media("source.mpg");
  // 8 MB at a constant rate: more than the ring holds, so trick play has data after the
  // ring it drops.
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 8 "
                    "-c:v mpeg2video -g 12 -bf 2 -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -an -f vob '" +
                    mpeg + "'";
  ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << cmd;
  start();
  std::int64_t size = static_cast<std::int64_t>(fs::file_size(mpeg));
  std::string path = file("movie.avi", size);
  script("duration=80000000\nsource=" + mpeg + "\nchunk=32768\n");
  auto b = box();
  ASSERT_EQ(b.open(path)->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  // A step whose I-frame began in the bytes before its block sends nothing; the next
  // step finds the next one.
  auto f = b.fast(true);
  for (int i = 0; i < 4 && f.ok() && f->data.empty(); ++i) f = b.fast(true);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->header.status(), 0);
  EXPECT_EQ(f->end_flag, 0);
  ASSERT_GT(f->data.size(), 0u);
  bool picture_i = false;
  const auto& d = f->data;
  for (std::size_t i = 0; i + 5 < d.size() && !picture_i; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0) picture_i = ((d[i + 5] >> 3) & 7) == 1;
  }
  EXPECT_TRUE(picture_i);
  EXPECT_NE(calls().find("Pause\nStartSeeking 1\n"), std::string::npos);
  // A read leaves trick play: the transcoder restarts.
  clear_calls();
  ASSERT_TRUE(b.read(1000).ok());
  EXPECT_EQ(calls().substr(0, 17), "StopSeeking\nStop\n");

  // Bytes with no picture in them: the fast read ends with nothing.
  script("duration=10000000\ntotal=400000\n");
  std::string other = file("noise.avi", 400000);
  auto open = b.open(other);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  f = b.fast(true);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->data.size(), 0u);
}

}  // namespace
}  // namespace zelsms::test
