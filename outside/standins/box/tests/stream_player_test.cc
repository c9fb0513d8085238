// The box's way of playing a stream against a scripted server on a socket pair: it seeks
// before its first read (a transcoded stream starts only then), to the drop-off the open
// offers, and makes its fast reads between stretches of play.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/stream_player.h"
#include "platform/base/byte_order.h"

namespace qbx::box {
namespace {

using Header = std::array<std::uint8_t, kStreamHeader>;

// A server for one stream of `size` bytes: answers each request and records it as
// "open NAME", "seek OFFSET", "read", "fast forward|backward", "close ID".
class ScriptedServer {
 public:
  // Both ends of a socket pair are made here. The box's end goes to the StreamClient under test,
  // and the other end is served on a thread that starts at once.
  ScriptedServer(std::uint32_t size, std::uint32_t dropoff, bool header_first)
      : size_(size), dropoff_(dropoff), header_first_(header_first) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    box_fd_ = fds[0];
    fd_ = fds[1];
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the server's end makes a blocked read in serve() return, so the join cannot hang
  // while the box's end is still open. After finish(), the thread is no longer joinable and the
  // join is skipped.
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // Once the box's end is closed: every request, in order.
  std::vector<std::string> finish() {
    // The join returns only once serve() has seen end of file, so the box's end must already be
    // closed. requests_ is then read with no thread still writing it.
    thread_.join();
    return requests_;
  }
  int box_fd() const { return box_fd_; }
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  // Loops over short reads. It returns false on end of file or an error, which is how serve()
  // learns the box has hung up.
  bool read_all(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // Each reply is the response header followed by any payload, written in one call.
  void reply(Header h, const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> out(h.begin(), h.end());
    out.insert(out.end(), data.begin(), data.end());
    EXPECT_EQ(::write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }
  // Reads one request header at a time and answers by its first byte, which the reply echoes. A
  // seek or fast read sets `moved`, and the next read clears it; that read is the one that returns
  // a header instead of stream data when header_first_ is set.
  void serve() {
    Header h{};
    bool moved = false;
    while (read_all(h.data(), h.size())) {
      Header r{};
      r[0] = h[0];
      switch (h[0]) {
        case 2: {
          // The name's length comes from the request header, and its bytes follow the header on
          // the socket.
          std::string name(base::get_be16(&h[36]), '\0');
          read_all(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
          requests_.push_back("open " + name);
          // The open reply carries the stream's size, the offered drop-off and the value 7. That
          // value comes back in the close request, which is why every test expects "close 7".
          r[4] = 1;
          base::put_be32(&r[16], size_);
          base::put_be32(&r[24], dropoff_);
          base::put_be32(&r[32], 7);
          reply(r);
          break;
        }
        case 7:
          // A seek sets the position outright, with no clamping to size_.
          at_ = base::get_be32(&h[8]);
          requests_.push_back("seek " + std::to_string(at_));
          moved = true;
          reply(r);
          break;
        case 4: {
          requests_.push_back("read");
          std::vector<std::uint8_t> data;
          // With header_first_ set, the first read after a move gets 14 bytes of 0xEE and leaves
          // at_ unchanged. The player must print it as HEADER n=14 and count it in neither bytes
          // nor CRC.
          if (std::exchange(moved, false) && header_first_) {
            data.assign(14, 0xEE);
          } else {
            // Serves what was asked, cut at the end of the stream. At the end, n is 0, and the
            // empty reply tells the player the stream is over. Example: at 950 with 100 asked, 50
            // bytes are sent and at_ becomes 1000.
            const std::uint32_t n = std::min<std::uint32_t>(base::get_be32(&h[8]), size_ - at_);
            // Each byte is the low 8 bits of its offset, so Bytes(from, to) rebuilds exactly what
            // was served and its CRC can be compared.
            for (std::uint32_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(at_ + i));
            at_ += n;
          }
          base::put_be32(&r[8], static_cast<std::uint32_t>(data.size()));
          base::put_be32(&r[12], at_);
          reply(r, data);
          break;
        }
        case 5: {
          const bool forward = h[9] != 0;
          requests_.push_back(std::string("fast ") + (forward ? "forward" : "backward"));
          // A fast read moves 100 bytes, clamped to 0 and size_. From 200, two forward go to 300
          // and then 400; from 600, three back go to 500, 400 and 300.
          at_ = forward ? std::min(size_, at_ + 100) : (at_ >= 100 ? at_ - 100 : 0);
          moved = true;
          // The reply carries a three-byte frame, 0xFF forward and 0xBB backward, so the saved
          // .fastN files show each frame's direction.
          const std::vector<std::uint8_t> frame(3, forward ? 0xFF : 0xBB);
          base::put_be32(&r[12], 3);
          base::put_be32(&r[16], at_);
          reply(r, frame);
          break;
        }
        case 3:
          requests_.push_back("close " + std::to_string(base::get_be32(&h[4])));
          reply(r);
          break;
        // Any other request type is recorded and ends the server, so it shows up in the compared
        // request list.
        default:
          requests_.push_back("type " + std::to_string(h[0]));
          return;
      }
    }
  }

  std::uint32_t size_, dropoff_;
  bool header_first_;
  // The server's read position; only seeks, reads and fast reads move it.
  std::uint32_t at_ = 0;
  int fd_ = -1, box_fd_ = -1;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// zlib CRC-32 of the whole buffer, starting from the initial value crc32 returns for no data.
std::uint32_t Crc(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// The bytes the server sends for offsets from to to-1, the low 8 bits of each; empty when to <=
// from.
std::vector<std::uint8_t> Bytes(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> v;
  for (std::uint32_t i = from; i < to; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

struct Played {
  PlayOutcome outcome;
  std::vector<std::string> requests;
  std::string printed;
};

// Runs play_stream against a fresh server and gathers the outcome, every request the server saw,
// and all the text the player printed.
Played Play(const std::string& name, std::uint32_t size, std::uint32_t dropoff, const PlayOptions& options) {
  Played p;
  // CTest runs these tests as processes side by side in one temporary folder.
  const std::string printed = testing::TempDir() + "printed-" + std::to_string(::getpid()) + ".txt";
  std::FILE* print = std::fopen(printed.c_str(), "w");
  // For names is_direct_mpeg accepts, the server sends a header reply after each seek or fast
  // read.
  ScriptedServer server(size, dropoff, is_direct_mpeg(name));
  {
    StreamClient client{Connection(server.box_fd())};
    client.set_timeout_ms(5000);
    p.outcome = play_stream(client, name, options, print);
  }  // the box's end closes: the server has seen every request
  // finish() joins the server thread, which ends once it reads end of file from the box's end,
  // closed just above.
  p.requests = server.finish();
  // The print file is closed before it is read back, so its buffered output is on disk.
  std::fclose(print);
  std::ifstream in(printed);
  p.printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return p;
}

// Appends `times` copies of item to a copy of v and returns it.
std::vector<std::string> Repeat(std::vector<std::string> v, const std::string& item, int times) {
  v.insert(v.end(), static_cast<std::size_t>(times), item);
  return v;
}

// The player seeks once before its first read: to its own seek if set, else to the drop-off the
// open reply offered, else to 0. Example: a drop-off of 600 gives "seek 600", then 400 bytes whose
// CRC is that of offsets 600 to 999.
TEST(StreamPlayer, SeeksToTheOfferedDropOffBeforeItsFirstRead) {
  const std::string name = "/media/clip.avi";  // transcoded: its first read carries data
  struct Case {
    const char* what;
    std::uint32_t dropoff;
    std::optional<std::int64_t> seek;
    std::uint32_t from;
  } cases[] = {
      {"no drop-off: from 0", 0, std::nullopt, 0},
      {"the drop-off", 600, std::nullopt, 600},
      {"a seek of the box's own wins", 600, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayOptions o;
    o.read_count = 256;
    o.seek = c.seek;
    Played p = Play(name, 1000, c.dropoff, o);
    ASSERT_FALSE(p.outcome.failed) << p.outcome.error;
    ASSERT_GE(p.requests.size(), 3u);
    EXPECT_EQ(p.requests[0], "open " + name);
    EXPECT_EQ(p.requests[1], "seek " + std::to_string(c.from));
    EXPECT_EQ(p.requests[2], "read");
    EXPECT_EQ(p.requests.back(), "close 7");
    EXPECT_EQ(p.outcome.bytes, 1000u - c.from);
    EXPECT_EQ(p.outcome.crc, Crc(Bytes(c.from, 1000)));
    EXPECT_NE(p.printed.find("SEEK status=0 offset=" + std::to_string(c.from) + "\n"), std::string::npos) << p.printed;
  }
}

// With play_bytes 200 and read_count 100, two reads play a stretch before each group of fast reads
// in o.tricks, and then the rest plays out. Each fast frame goes to its own numbered file next to
// the saved stream, and the saved stream holds only read data.
TEST(StreamPlayer, FastReadsComeBetweenStretchesOfPlayAndAreKeptApart) {
  const auto dir = std::filesystem::path(testing::TempDir()) / ("stream_player_save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PlayOptions o;
  o.read_count = 100;
  o.play_bytes = 200;
  o.tricks = {{true, 2}, {false, 3}};
  o.save = (dir / "saved.mpg").string();
  Played p = Play("/media/clip.wmv", 1000, 0, o);
  ASSERT_FALSE(p.outcome.failed) << p.outcome.error;
  // 200 bytes of play, two forward (to 400), 200 more (to 600), three back (to 300), the rest.
  std::vector<std::string> want = {"open /media/clip.wmv", "seek 0", "read", "read"};
  want = Repeat(want, "fast forward", 2);
  want = Repeat(want, "read", 2);
  want = Repeat(want, "fast backward", 3);
  want = Repeat(want, "read", 8);  // 700 bytes, then the empty reply
  want.push_back("close 7");
  EXPECT_EQ(p.requests, want);
  // The expected stream: 0 to 200, then 400 to 600 after the forward moves, then 300 to the end
  // after the backward ones, 900 bytes in all.
  std::vector<std::uint8_t> read = Bytes(0, 200);
  for (auto part : {Bytes(400, 600), Bytes(300, 1000)}) read.insert(read.end(), part.begin(), part.end());
  EXPECT_EQ(p.outcome.bytes, read.size());
  EXPECT_EQ(p.outcome.crc, Crc(read));
  std::ifstream saved(o.save, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()), read);
  // Frames are numbered from 1 in the order they came: the first two are forward, the next three
  // backward.
  for (int i = 1; i <= 5; ++i) {
    std::ifstream frame(o.save + ".fast" + std::to_string(i), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(frame)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string(3, static_cast<char>(i <= 2 ? 0xFF : 0xBB))) << i;
  }
  // Each printed position is the server's position after that move. Every line must appear
  // somewhere in the printed text; the backward step to 400 is not checked.
  for (const char* line : {"FAST forward status=0 n=3 position=300 end=0\n", "FAST forward status=0 n=3 position=400 end=0\n",
                           "FAST backward status=0 n=3 position=500 end=0\n", "FAST backward status=0 n=3 position=300 end=0\n"})
    EXPECT_NE(p.printed.find(line), std::string::npos) << line << p.printed;
}

// Trace: seek 0, a header reply, reads 0 to 300, a fast forward to 400, another header reply, then
// 400 to 1000. That makes 900 counted bytes and two HEADER lines.
TEST(StreamPlayer, ADirectMpegFilesHeaderReplyIsNotPartOfTheStream) {
  PlayOptions o;
  o.read_count = 300;
  o.play_bytes = 300;
  o.tricks = {{true, 1}};
  Played p = Play("/media/CLIP.MPG", 1000, 0, o);
  ASSERT_FALSE(p.outcome.failed) << p.outcome.error;
  // After the seek and after the fast read, the first reply is the stream's header.
  std::vector<std::uint8_t> read = Bytes(0, 300), rest = Bytes(400, 1000);
  read.insert(read.end(), rest.begin(), rest.end());
  EXPECT_EQ(p.outcome.bytes, read.size());
  EXPECT_EQ(p.outcome.crc, Crc(read));
  int headers = 0;
  for (auto at = p.printed.find("HEADER n=14\n"); at != std::string::npos; at = p.printed.find("HEADER n=14\n", at + 1))
    ++headers;
  EXPECT_EQ(headers, 2) << p.printed;
}

// With a limit of 250 and reads of 100, the reads ask for 100, 100 and then 50, followed by the
// close with no empty read at the end.
TEST(StreamPlayer, ALimitEndsAStationThatNeverEnds) {
  PlayOptions o;
  o.read_count = 100;
  o.limit = 250;
  Played p = Play("/radio/Jazz.qbx", 1000000, 0, o);
  ASSERT_FALSE(p.outcome.failed) << p.outcome.error;
  // The last read asks for what is left: the limit is met exactly.
  EXPECT_EQ(p.outcome.bytes, 250u);
  EXPECT_EQ(p.outcome.crc, Crc(Bytes(0, 250)));
  EXPECT_EQ(p.requests, (std::vector<std::string>{"open /radio/Jazz.qbx", "seek 0", "read", "read", "read", "close 7"}));
}

// The stream's time as a paced play reads it: the SCR of the first and last whole pack
// header, MPEG-2 or MPEG-1, checked by its marker bits.
TEST(StreamPlayer, PackClocksOfAReadAreItsFirstAndLastWholePackHeaders) {
  // Builds an MPEG-2 pack header: the start code, then the 33-bit SCR split around its marker
  // bits, then one more byte. mpeg1 does the same in the MPEG-1 layout.
  auto mpeg2 = [](std::uint64_t scr) {
    return std::vector<std::uint8_t>{0, 0, 1, 0xBA, static_cast<std::uint8_t>(0x44 | ((scr >> 30) & 7) << 3 | ((scr >> 28) & 3)),
                                     static_cast<std::uint8_t>(scr >> 20),
                                     static_cast<std::uint8_t>(((scr >> 15) & 0x1F) << 3 | 0x04 | ((scr >> 13) & 3)),
                                     static_cast<std::uint8_t>(scr >> 5), static_cast<std::uint8_t>((scr & 0x1F) << 3 | 0x04),
                                     0x01};
  };
  auto mpeg1 = [](std::uint64_t scr) {
    return std::vector<std::uint8_t>{0, 0, 1, 0xBA, static_cast<std::uint8_t>(0x21 | ((scr >> 30) & 7) << 1),
                                     static_cast<std::uint8_t>(scr >> 22), static_cast<std::uint8_t>(((scr >> 15) & 0x7F) << 1 | 1),
                                     static_cast<std::uint8_t>(scr >> 7), static_cast<std::uint8_t>((scr & 0x7F) << 1 | 1),
                                     0x80};
  };
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  // Filler bytes placed between packs, so the search must skip over them.
  const std::vector<std::uint8_t> noise(37, 0x5A);
  // A pack header one byte short, which must not count as whole.
  auto cut = mpeg2(90000);
  cut.pop_back();
  auto no_markers = mpeg2(90000);
  // Clears a marker bit in the third SCR byte, so the header fails its marker check.
  no_markers[6] &= ~0x04;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::optional<std::pair<double, double>> span;
  } cases[] = {
      {"MPEG-2 packs among other bytes", join({noise, mpeg2(45000), noise, mpeg2(0x1FFFFFFFF), noise}),
       std::pair{0.5, 0x1FFFFFFFF / 90000.0}},
      {"MPEG-1 packs", join({mpeg1(9000), noise, mpeg1(0x123456789)}), std::pair{0.1, 0x123456789 / 90000.0}},
      {"one pack", join({noise, mpeg2(180000)}), std::pair{2.0, 2.0}},
      {"a pack header cut short", join({noise, cut}), std::nullopt},
      {"a marker bit missing", no_markers, std::nullopt},
      {"no pack", noise, std::nullopt},
  };
  // Spans are in seconds at 90 kHz: 45000 is 0.5 s and 180000 is 2.0 s. A single pack gives the
  // same first and last clock, and no whole valid pack gives nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pack_clock_span(c.data), c.span);
  }
}

// A paced play waits for its stream's time, however far the server's position puts it: an
// audio stream at a rate of 1 kbit/s (125 bytes a second) with the largest position there is
// is far more nanoseconds than a clock's duration holds.
TEST(StreamPlayer, APaceWaitIsBoundedWhateverThePositionSays) {
  using std::chrono::milliseconds;
  // The slowest rate in bytes a second: 1 kbit/s is 125 bytes a second.
  const double slowest = 1 * 1000.0 / 8;
  // Every wait is capped at kMaxPaceWaitSeconds. A stream time that runs back gives a zero wait,
  // and times far beyond any duration's range still give the cap.
  const auto most = std::chrono::seconds(kMaxPaceWaitSeconds);
  struct Case {
    const char* what;
    double from, to;
    std::chrono::steady_clock::duration wait;
  } cases[] = {
      {"one and a half seconds on", 2.0, 3.5, milliseconds(1500)},
      {"the stream's time ran back", 5.0, 3.0, {}},
      {"the largest position at the slowest rate", 0, static_cast<double>(INT64_MAX) / slowest, most},
      {"from the smallest position", static_cast<double>(INT64_MIN) / slowest, 0, most},
      {"the largest position, far back", static_cast<double>(INT64_MAX) / slowest, 0, {}},
      {"past any clock", 0, 1e300, most},
  };
  // pace_wait takes the two stream times in seconds; from 2.0 to 3.5 it gives 1.5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pace_wait(c.from, c.to), c.wait);
  }
}

}  // namespace
}  // namespace qbx::box
