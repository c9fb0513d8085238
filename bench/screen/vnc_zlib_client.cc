// RFB 3.8 client that asks a VNC server for full frames in zlib encoding back to back and
// prints frames per second; the peer of bench/screen/run.sh's x11vnc run.
//   vnc_zlib_client ADDR PORT SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/standins/box/connection.h"
#include "platform/base/byte_order.h"

namespace {
using namespace qbx;
using Clock = std::chrono::steady_clock;
// Timeout in milliseconds for the connect and for every read and write; a server silent for longer
// than this ends the run with exit status 1.
constexpr int kMs = 5000;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vnc_zlib_client ADDR PORT SECONDS\n");
    return 2;
  }
  auto conn = box::Connection::connect(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), kMs);
  if (!conn) return 1;
  // Resizes b to exactly n bytes and fills it from the connection; n of 0 succeeds without a read,
  // which matters when the server name in ServerInit is empty.
  auto read = [&](std::vector<std::uint8_t>& b, std::size_t n) {
    b.resize(n);
    return n == 0 || conn->read_exact(b, kMs).ok();
  };
  auto write = [&](std::vector<std::uint8_t> b) { return conn->write_all(b, kMs).ok(); };
  std::vector<std::uint8_t> b;
  // The server's 12-byte version string is read and discarded, and the client answers with version
  // 3.8 whatever the server offered.
  if (!read(b, 12) || !write({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'})) return 1;
  // A security-type count of 0 ends the run; otherwise the offered list is read past, type 1
  // (None) is sent, and a nonzero 4-byte SecurityResult ends the run.
  if (!read(b, 1) || b[0] == 0 || !read(b, b[0]) || !write({1}) || !read(b, 4) || base::get_be32(b.data()) != 0) return 1;
  // ClientInit with the shared flag 1, then the 24-byte ServerInit header: width at byte 0, height
  // at 2, pixel format from 4 and name length at 20.
  if (!write({1}) || !read(b, 24)) return 1;
  const int w = base::get_be16(&b[0]), h = base::get_be16(&b[2]);
  // Bytes per pixel, used to size raw rectangles: 32 bits per pixel gives 4.
  const int bpp = b[4] / 8;
  if (!read(b, base::get_be32(&b[20]))) return 1;
  if (!write({2, 0, 0, 1, 0, 0, 0, 6})) return 1;  // SetEncodings: zlib
  // FramebufferUpdateRequest with incremental 0 at position 0,0; width and height go into bytes 6
  // and 8, so every request asks for the whole screen.
  std::vector<std::uint8_t> request = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  base::put_be16(&request[6], static_cast<std::uint16_t>(w));
  base::put_be16(&request[8], static_cast<std::uint16_t>(h));
  long frames = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(std::atoi(argv[3]));
  while (Clock::now() < end) {
    if (!write(request) || !read(b, 4)) return 1;
    // Any server message other than FramebufferUpdate (type 0), such as a bell or colour map, ends
    // the run.
    if (b[0] != 0) return 1;
    const int rects = base::get_be16(&b[2]);
    for (int r = 0; r < rects; ++r) {
      if (!read(b, 12)) return 1;
      const int rw = base::get_be16(&b[4]), rh = base::get_be16(&b[6]);
      const auto enc = static_cast<std::int32_t>(base::get_be32(&b[8]));
      if (enc == 6) {
        // A zlib rectangle is a 4-byte compressed length followed by that many bytes, which are
        // read and discarded without inflating.
        if (!read(b, 4) || !read(b, base::get_be32(b.data()))) return 1;
      } else if (enc == 0) {
        // A raw rectangle carries width × height × bytes per pixel: 640 × 480 at 4 bytes is
        // 1,228,800 bytes.
        if (!read(b, static_cast<std::size_t>(rw) * rh * bpp)) return 1;
      } else {
        std::fprintf(stderr, "vnc_zlib_client: encoding %d\n", enc);
        return 1;
      }
    }
    ++frames;
  }
  std::printf("x11vnc, zlib full frames: %.1f fps\n",
              frames / std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}
