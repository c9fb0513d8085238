#include "outside/standins/box/ui_session.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "outside/standins/box/stream.h"
#include "platform/base/byte_order.h"

namespace qbx::box {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReadMs = 5000;
constexpr int kStreamReplyMs = 30000;  // a transcoded read gives up after about 20 s
constexpr auto kHeartbeatEvery = std::chrono::seconds(2);
// A person presses on once the menu is back after a play's end; the engine drops keys for
// 2 s after the end it was told of.
constexpr auto kMenuBackAfterPlay = std::chrono::milliseconds(3000);

bool send_request(Connection& conn, bool pal) {
  std::array<std::uint8_t, 10> m{3, 0};
  base::put_be16(&m[6], kScreenWidth);
  base::put_be16(&m[8], pal ? kScreenHeight : 480);
  return conn.write_all(m, kReadMs).ok();
}

Result<std::vector<std::uint8_t>> read_block(Connection& conn) {
  std::array<std::uint8_t, update::kBlockHeaderSize> h{};
  if (auto r = conn.read_exact(h, kReadMs); !r) return r.error();
  const std::uint32_t n = base::get_be32(&h[0]);
  if (n > update::kMaxBlock) return Error{0, "a compressed block is too long"};
  std::vector<std::uint8_t> block(n);
  if (auto r = conn.read_exact(block, kReadMs); !r) return r.error();
  return block;
}

struct Outgoing {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
};

std::vector<Outgoing> user_messages(const UiOptions& o, Clock::time_point start) {
  std::vector<Outgoing> out;
  // With keys, the display request and position follow the last key: a display wants a
  // played file.
  auto at = start + std::chrono::seconds(1);
  if (!o.keys.empty()) {
    at = std::max(at, start + std::chrono::milliseconds(o.key_delay_ms) +
                          std::chrono::milliseconds(o.key_every_ms) * static_cast<int>(o.keys.size()));
  }
  const auto requests_at = at;
  if (o.osd_request) {
    std::vector<std::uint8_t> m(261, 0);
    m[0] = 16;
    m[1] = static_cast<std::uint8_t>(o.osd_request->first);
    const std::string& name = o.osd_request->second;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), m.size() - 3), m.begin() + 3);
    out.push_back({at, m});
  }
  if (o.position) {
    std::vector<std::uint8_t> m(10, 0);
    m[0] = 9;
    base::put_be32(&m[4], *o.position);
    out.push_back({at, m});
  }
  at = start + std::chrono::milliseconds(o.key_delay_ms);
  const std::size_t requests = out.size();
  for (int key : o.keys) {
    std::vector<std::uint8_t> m{4, 1, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(key)};
    out.push_back({at, m});
    at += std::chrono::milliseconds(o.key_every_ms);
  }
  // Sent in time order.
  if (requests > 0 && requests_at > start + std::chrono::seconds(1)) {
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(requests), out.end());
  }
  return out;
}

// Plays the named file from the streaming server as the box does, beside the UI session
// (whose heartbeats go on meanwhile), at the stream's own pace; prints "STREAM bytes
// status crc32" at the end.
class StreamPlay {
 public:
  StreamPlay(const UiOptions& o, std::string name) : o_(o), name_(std::move(name)) {
    play_ = o.play;
    play_.pace = true;
    play_.cancel = &cancel_;
    play_.started = [this](int status) { start_ = status; };
    thread_ = std::thread([this] { run(); });
  }
  // Stops a play that has not ended: the stream is closed between two replies.
  ~StreamPlay() {
    cancel_ = true;
    thread_.join();
  }
  // How the play began, once that is known: 0 when the file plays, else the status the
  // box acknowledges the play with (the server's refusal; 20 when it was not reached).
  std::optional<int> start() const {
    const int s = start_;
    return s < 0 ? std::nullopt : std::optional<int>(s);
  }
  bool done() const { return done_; }

 private:
  void run() {
    auto client = StreamClient::connect(o_.stream_server, o_.stream_port, kReadMs);
    if (!client) {
      std::printf("STREAM 0 NOSERVER\n");
    } else {
      client->set_timeout_ms(kStreamReplyMs);
      PlayOutcome r = play_stream(*client, name_, play_, stdout);
      if (r.failed) {
        std::printf("STREAM %llu FAILED %s\n", static_cast<unsigned long long>(r.bytes), r.error.c_str());
      } else {
        std::printf("STREAM %llu %d %08x\n", static_cast<unsigned long long>(r.bytes), r.status, r.crc);
      }
    }
    std::fflush(stdout);
    if (start_ < 0) start_ = dongle::kNoStreamingServer;
    done_ = true;
  }

  const UiOptions& o_;
  std::string name_;
  PlayOptions play_;
  std::atomic<bool> cancel_{false};
  std::atomic<int> start_{-1};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Where an on-screen-display frame covers the picture: "ALPHA pixels left top right
// bottom" (the last two inclusive), or "ALPHA 0" for a clear frame.
void print_coverage(const std::vector<std::uint8_t>& alpha) {
  std::size_t count = 0;
  int left = kScreenWidth, top = kScreenHeight, right = -1, bottom = -1;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      if (alpha[static_cast<std::size_t>(y) * kScreenWidth + x] == 0) continue;
      ++count;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  if (count == 0) {
    std::printf("ALPHA 0\n");
  } else {
    std::printf("ALPHA %zu %d %d %d %d\n", count, left, top, right, bottom);
  }
}

}  // namespace

int run_ui_session(Connection& conn, const UiOptions& o) {
  // The folder of the shots is made here, so that none is lost for want of it.
  if (!o.shots.empty()) {
    std::error_code made;
    std::filesystem::create_directories(o.shots, made);
    if (made) {
      std::fprintf(stderr, "box: ui: cannot make the shots folder %s: %s\n", o.shots.c_str(), made.message().c_str());
      return 1;
    }
  }
  Screen screen;
  int frames = 0;
  bool painted = false;
  // A page shows its background before its content: a shot waits for more than that.
  bool blank = true;
  if (o.request && !send_request(conn, o.pal)) return 1;
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  auto next_heartbeat = Clock::now() + kHeartbeatEvery;
  auto outgoing = user_messages(o, Clock::now());
  std::size_t next_out = 0;
  int result = 0;
  // A played file, and its acknowledge, sent once it plays or was refused.
  std::unique_ptr<StreamPlay> playing;
  std::array<std::uint8_t, dongle::kSize> play_ack{};
  bool play_acknowledged = false;
  int shots = 0;
  auto keep_screen = [&](const char* why) {
    if (o.shots.empty() || !painted) return;
    char name[64];
    std::snprintf(name, sizeof name, "/screen-%02d.png", ++shots);
    if (auto r = screen.write_png(o.shots + name); !r) {
      std::fprintf(stderr, "box: ui: %s\n", r.error().message.c_str());
      return;
    }
    std::printf("SCREEN %s%s %s\n", o.shots.c_str(), name, why);
  };
  auto acknowledge = [&](const std::array<std::uint8_t, dongle::kSize>& ack) {
    if (!conn.write_all(ack, kReadMs)) return false;
    std::printf("ACK %d %d %u\n", ack[dongle::kOpCode], ack[dongle::kError], base::get_be32(&ack[dongle::kParam]));
    std::fflush(stdout);
    return true;
  };
  // The user waits while a file plays, and presses on once the menu is back: the keys
  // still to come move after the play's end.
  auto end_play = [&] {
    playing.reset();
    if (next_out >= outgoing.size()) return;
    const auto first = Clock::now() + std::max(std::chrono::milliseconds(o.key_every_ms), kMenuBackAfterPlay);
    if (outgoing[next_out].due >= first) return;
    const auto later = first - outgoing[next_out].due;
    for (std::size_t i = next_out; i < outgoing.size(); ++i) outgoing[i].due += later;
  };
  // The box acknowledges a play once it plays (or with the status that refused it), and
  // reports with a STOP acknowledge that a playing file has come to its end.
  auto follow_play = [&] {
    if (!playing) return true;
    if (!play_acknowledged) {
      const auto status = playing->start();
      if (!status) return true;
      play_ack[dongle::kError] = static_cast<std::uint8_t>(*status);
      if (!acknowledge(play_ack)) return false;
      play_acknowledged = true;
      if (*status != 0) {
        end_play();
        return true;
      }
    }
    if (!playing->done()) return true;
    end_play();
    return acknowledge({dongle::kAck, dongle::kStop});
  };
  while (Clock::now() < end && (o.frames == 0 || frames < o.frames || (!o.shot.empty() && blank))) {
    if (!follow_play()) return 1;
    while (!playing && next_out < outgoing.size() && Clock::now() >= outgoing[next_out].due) {
      if (outgoing[next_out].bytes[0] == 4) keep_screen("before key");
      if (!conn.write_all(outgoing[next_out].bytes, kReadMs)) return 1;
      const auto& m = outgoing[next_out].bytes;
      std::printf("SENT %d %d\n", m[0], m[0] == 4 ? m[7] : m[1]);
      std::fflush(stdout);
      ++next_out;
    }
    if (o.heartbeat && Clock::now() >= next_heartbeat) {
      std::array<std::uint8_t, 2> beat{8, 0};
      if (!conn.write_all(beat, kReadMs)) break;
      next_heartbeat += kHeartbeatEvery;
    }
    pollfd p{conn.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    std::array<std::uint8_t, 1> type{};
    if (!conn.read_exact(type, kReadMs)) {
      std::printf("CLOSED\n");
      result = 1;
      break;
    }
    if (type[0] == 0) {
      std::array<std::uint8_t, update::kHeaderSize> header{};
      if (!conn.read_exact(std::span(header).subspan(1), kReadMs)) return 1;
      UpdateHeader h = parse_update_header(header);
      std::printf("UPDATE %d %d %d %d %d\n", h.encoding, h.x, h.y, h.width, h.height);
      if (h.encoding == update::kOsdData) {
        std::array<std::uint8_t, update::kOsdHeaderSize> osd{};
        if (!conn.read_exact(osd, kReadMs)) return 1;
        const std::uint32_t n = base::get_be32(&osd[4]);
        if (n > update::kMaxBlock) return 1;
        std::vector<std::uint8_t> payload(n);
        if (!conn.read_exact(payload, kReadMs)) return 1;
        std::printf("OSD %d %u\n", osd[0], n);
        if (osd[0] == 1) std::ofstream(o.osd_file, std::ios::binary).write(reinterpret_cast<char*>(payload.data()), n);
      } else {
        auto first = read_block(conn);
        if (!first) return 1;
        auto second = read_block(conn);
        if (!second) return 1;
        if (auto r = screen.paint(h, *first, *second); !r) {
          std::printf("BAD %s\n", r.error().message.c_str());
          return 1;
        }
        painted = true;
        blank = screen.one_colour();
        if (h.encoding == update::kYuvPlanes) print_coverage(screen.alpha());
      }
      ++frames;
      if (o.updates) *o.updates = frames;
      if (o.screen) *o.screen = screen;
      std::fflush(stdout);
      if (o.request && !send_request(conn, o.pal)) return 1;
    } else if (type[0] == dongle::kCommand) {
      std::array<std::uint8_t, dongle::kSize> m{dongle::kCommand};
      if (!conn.read_exact(std::span(m).subspan(1), kReadMs)) return 1;
      const std::uint64_t oclen = base::get_be32(&m[dongle::kOcLen]);
      const std::uint64_t payload = oclen + m[dongle::kNameLen];
      if (payload > dongle::kMaxPayload) return 1;
      std::vector<std::uint8_t> body(payload);
      if (!conn.read_exact(body, kReadMs)) return 1;
      const std::uint8_t op = m[dongle::kOpCode];
      std::printf("COMMAND %d %u\n", op, static_cast<unsigned>(payload));
      const std::string name(body.begin() + static_cast<std::ptrdiff_t>(oclen), body.end());
      if (op == dongle::kPlay || m[dongle::kNameLen] > 0) {
        std::printf("FILE %d %u %s\n", op, base::get_be32(&m[dongle::kParam]), name.c_str());
      } else if (op == dongle::kMenu && body.size() == 2) {
        std::printf("MENU %d %d\n", body[0], body[1]);
      }
      std::fflush(stdout);
      if (op != dongle::kConfig) {
        std::array<std::uint8_t, dongle::kSize> ack{dongle::kAck, op};
        ack[dongle::kError] = static_cast<std::uint8_t>(o.ack_error);
        if (op == dongle::kPlay) base::put_be32(&ack[dongle::kParam], o.eop);
        // A STOP ends the play; a new file replaces it. Neither is an end to report.
        if (op == dongle::kStop && playing) end_play();
        if (op == dongle::kPlay && !name.empty() && o.ack_error == 0) {
          playing.reset();
          play_ack = ack;
          play_acknowledged = false;
          keep_screen("play");
          playing = std::make_unique<StreamPlay>(o, name);
        } else if (!acknowledge(ack)) {
          return 1;
        }
      } else {
        // The box answers every configuration message with its own block.
        std::array<std::uint8_t, dongle::kSize + dongle::kConfigSize> ack{dongle::kAck, dongle::kConfig};
        base::put_be32(&ack[dongle::kOcLen], dongle::kConfigSize);
        ack[dongle::kSize + dongle::kVideoFormat] = o.pal ? 1 : 0;
        if (!conn.write_all(ack, kReadMs)) return 1;
      }
    } else if (type[0] == 8) {
      std::array<std::uint8_t, 1> rest{};
      if (!conn.read_exact(rest, kReadMs)) return 1;
      std::printf("HEARTBEAT\n");
    } else {
      std::printf("UNKNOWN %d\n", type[0]);
      return 1;
    }
    std::fflush(stdout);
  }
  if (!o.shot.empty()) {
    if (!painted) {
      std::fprintf(stderr, "box: ui: no screen arrived\n");
      return 1;
    }
    if (blank) {
      std::fprintf(stderr, "box: ui: the screen was still one colour (no menu painted) after %d s; no shot\n",
                   o.seconds);
      return 1;
    }
    if (auto r = screen.write_png(o.shot); !r) {
      std::fprintf(stderr, "box: ui: %s\n", r.error().message.c_str());
      return 1;
    }
    std::printf("SHOT %s\n", o.shot.c_str());
  }
  return result;
}

}  // namespace qbx::box
