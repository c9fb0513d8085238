/*
 * Plays the box side of the UI protocol until a deadline or frame limit. It may request screens
 * and send heartbeats, then reads each incoming message by its first byte: screen updates are read
 * as two length-prefixed blocks and painted, while OSD updates, dongle commands and heartbeats are
 * read and printed. Each message is logged as one stdout line, and at the end the screen can be
 * saved as a PNG.
 */
#include "outside/box/ui_session.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/base/byte_order.h"

namespace qbx::box {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReadMs = 5000;
constexpr auto kHeartbeatEvery = std::chrono::seconds(2);

bool send_request(Connection& conn, bool pal) {
  // Message type 3 with bytes 2 to 5 left zero; bytes 6 to 9 hold the requested width and height
  // as big-endian 16-bit values.
  std::array<std::uint8_t, 10> m{3, 0};
  base::put_be16(&m[6], kScreenWidth);
  base::put_be16(&m[8], pal ? kScreenHeight : 480);
  return conn.write_all(m, kReadMs).ok();
}

Result<std::vector<std::uint8_t>> read_block(Connection& conn) {
  std::array<std::uint8_t, update::kBlockHeaderSize> h{};
  if (auto r = conn.read_exact(h, kReadMs); !r) return r.error();
  const std::uint32_t n = base::get_be32(&h[0]);
  // The length is checked before allocating, so a bad header cannot make the vector huge.
  if (n > update::kMaxBlock) return Error{0, "a compressed block is too long"};
  std::vector<std::uint8_t> block(n);
  if (auto r = conn.read_exact(block, kReadMs); !r) return r.error();
  return block;
}

}  // namespace

int run_ui_session(Connection& conn, const UiOptions& o) {
  Screen screen;
  int frames = 0;
  bool painted = false;
  if (o.request && !send_request(conn, o.pal)) return 1;
  // The loop ends at the deadline or after o.frames updates; a frame limit of 0 means no limit.
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  auto next_heartbeat = Clock::now() + kHeartbeatEvery;
  int result = 0;
  while (Clock::now() < end && (o.frames == 0 || frames < o.frames)) {
    if (o.heartbeat && Clock::now() >= next_heartbeat) {
      std::array<std::uint8_t, 2> beat{8, 0};
      if (!conn.write_all(beat, kReadMs)) break;
      // Advancing from the previous due time rather than from now keeps the beats on a fixed 2 s
      // schedule.
      next_heartbeat += kHeartbeatEvery;
    }
    pollfd p{conn.fd(), POLLIN, 0};
    // Waits at most 100 ms, so the deadline and heartbeat are rechecked while the server is
    // silent; a poll error counts as a timeout.
    if (::poll(&p, 1, 100) <= 0) continue;
    std::array<std::uint8_t, 1> type{};
    // A failed read of the type byte counts as the server closing: the loop ends with result 1,
    // but the screenshot step below still runs.
    if (!conn.read_exact(type, kReadMs)) {
      std::printf("CLOSED\n");
      result = 1;
      break;
    }
    if (type[0] == 0) {
      std::array<std::uint8_t, update::kHeaderSize> header{};
      // The type byte was already read, so only the rest of the header is read, leaving header[0]
      // as 0.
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
        // Only OSD kind 1 is saved, but every payload is read so the stream stays in step.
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
      }
      ++frames;
      // The caller's counter and screen copy are refreshed after every update, OSD ones included.
      if (o.updates) *o.updates = frames;
      if (o.screen) *o.screen = screen;
      std::fflush(stdout);
      if (o.request && !send_request(conn, o.pal)) return 1;
    } else if (type[0] == dongle::kCommand) {
      std::array<std::uint8_t, dongle::kSize> m{dongle::kCommand};
      if (!conn.read_exact(std::span(m).subspan(1), kReadMs)) return 1;
      // The body length is the op-code payload length plus the name length, checked against
      // kMaxPayload before reading.
      const std::uint32_t payload = base::get_be32(&m[dongle::kOcLen]) + m[dongle::kNameLen];
      if (payload > dongle::kMaxPayload) return 1;
      std::vector<std::uint8_t> body(payload);
      if (!conn.read_exact(body, kReadMs)) return 1;
      std::printf("COMMAND %d %u\n", m[dongle::kOpCode], payload);
      if (m[dongle::kOpCode] == dongle::kConfig) {
        // The box answers every configuration message with its own block.
        std::array<std::uint8_t, dongle::kSize + dongle::kConfigSize> ack{dongle::kAck, dongle::kConfig};
        base::put_be32(&ack[dongle::kOcLen], dongle::kConfigSize);
        // The ack carries only the video format, 1 for PAL and 0 otherwise; the other config bytes
        // stay zero.
        ack[dongle::kSize + dongle::kVideoFormat] = o.pal ? 1 : 0;
        if (!conn.write_all(ack, kReadMs)) return 1;
      }
    } else if (type[0] == 8) {
      // A heartbeat is the type byte and one more byte, matching what this side sends.
      std::array<std::uint8_t, 1> rest{};
      if (!conn.read_exact(rest, kReadMs)) return 1;
      std::printf("HEARTBEAT\n");
    } else {
      std::printf("UNKNOWN %d\n", type[0]);
      // An unknown type has an unknown length, so the stream cannot be followed further.
      return 1;
    }
    std::fflush(stdout);
  }
  if (!o.shot.empty()) {
    if (!painted) {
      std::fprintf(stderr, "box: ui: no screen arrived\n");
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
