// Screen-update throughput, for bench/screen/run.sh.
//
//   screen_bench FRAMES_FILE SECONDS
//     FRAMES_FILE holds 720 x 576 BGRA frames back to back. Prints frames per second of
//     (1) the send step: kind-8 frames through the capture buffer, encoded and written to
//         a box on loopback that asks for the next update as soon as one has arrived;
//     (2) the same for the page's kind 9 (the frames as 24-bit bitmaps);
//     (3) compress() of the same two planes alone, one thread (the floor of (1)).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/tcp/utility_tcp.h"
#include "common/yuv/yuv.h"
#include "platform/base/byte_order.h"
#include "uiengine/bitmap_image.h"
#include "uiengine/capture_buffer.h"
#include "uiengine/screen_encoder.h"

namespace {

using namespace qbx;
using Clock = std::chrono::steady_clock;
constexpr int kW = 720, kH = 576;
constexpr std::size_t kFrame = kW * kH * 4;

// The box: reads whole updates and asks again at once. Counts them.
void Box(int sock, std::atomic<bool>& stop, std::atomic<long>& updates) {
  std::vector<std::uint8_t> buf(4 << 20);
  const std::uint8_t request[10] = {3, 0, 0, 0, 0, 0, 0x02, 0xD0, 0x02, 0x40};
  common::CUtilityTcp::WriteExact(sock, request, 10, 1000);
  while (!stop) {
    std::uint8_t header[16];
    if (common::CUtilityTcp::ReadExact(sock, header, 16, 2000) != 1) return;
    for (int block = 0; block < 2; ++block) {
      std::uint8_t bh[8];
      if (common::CUtilityTcp::ReadExact(sock, bh, 8, 2000) != 1) return;
      std::uint32_t n = base::get_be32(bh);
      if (n > buf.size() || common::CUtilityTcp::ReadExact(sock, buf.data(), static_cast<int>(n), 2000) != 1) return;
    }
    ++updates;
    common::CUtilityTcp::WriteExact(sock, request, 10, 1000);
  }
}

double SendStep(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t kind, int seconds) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  int listener = common::CUtilityTcp::TcpListen(0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int box = ::socket(AF_INET, SOCK_STREAM, 0);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(box, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int pc = ::accept(listener, nullptr, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> updates{0};
  std::thread box_thread(Box, box, std::ref(stop), std::ref(updates));

  uiengine::ManualEvent ready;
  uiengine::CCaptureBuffer buffer;
  buffer.Create(uiengine::kCaptureCapacity, &ready, 0);
  uiengine::ScreenEncoder encoder;
  std::vector<std::uint8_t> copy(uiengine::kCaptureCapacity);
  std::size_t next = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const auto start = Clock::now();
  while (Clock::now() < end) {
    // The writer stores a new frame; the send step answers the pending request.
    const auto& f = frames[next++ % frames.size()];
    buffer.SetBuffer(f.data(), static_cast<std::uint32_t>(f.size()), 0, kW, kH, 0, kind);
    std::uint8_t req[10];
    if (common::CUtilityTcp::ReadExact(pc, req, 10, 2000) != 1) break;
    std::uint32_t n = 0;
    std::uint32_t k = buffer.GetBuffer(copy.data(), &n, nullptr);
    if (encoder.DrawRfbWin(std::span(copy.data(), n), k) < 0) break;
    auto m = encoder.Message();
    if (common::CUtilityTcp::WriteExact(pc, m.data(), static_cast<int>(m.size()), 10000) != 1) break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  ::shutdown(pc, SHUT_RDWR);
  box_thread.join();
  ::close(pc);
  ::close(box);
  ::close(listener);
  ::close(sv[0]);
  ::close(sv[1]);
  return static_cast<double>(updates) / secs;
}

double CompressOnly(const std::vector<std::vector<std::uint8_t>>& frames, int seconds) {
  common::yuv::YuvTables t;
  common::yuv::BuildYuvTables(t);
  std::vector<std::vector<std::uint8_t>> planes, alphas;
  for (const auto& f : frames) {
    std::vector<std::uint8_t> p, a;
    for (std::size_t i = 0; i < kFrame; i += 8) {
      const std::uint8_t* s = &f[i];
      p.insert(p.end(), {common::yuv::Luma(t, s[2], s[1], s[0]), common::yuv::Cb(t, s[2], s[1], s[0]),
                         common::yuv::Cr(t, s[2], s[1], s[0]), common::yuv::Luma(t, s[6], s[5], s[4])});
      a.insert(a.end(), {s[3], s[7]});
    }
    planes.push_back(std::move(p));
    alphas.push_back(std::move(a));
  }
  std::vector<std::uint8_t> out(compressBound(kW * kH * 2));
  long count = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::size_t i = static_cast<std::size_t>(count) % frames.size();
    uLongf n = out.size();
    compress(out.data(), &n, planes[i].data(), planes[i].size());
    n = out.size();
    compress(out.data(), &n, alphas[i].data(), alphas[i].size());
    ++count;
  }
  return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screen_bench FRAMES_FILE SECONDS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::vector<std::uint8_t>> frames, pages;
  for (;;) {
    std::vector<std::uint8_t> f(kFrame);
    if (!in.read(reinterpret_cast<char*>(f.data()), kFrame)) break;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3);
    for (std::size_t i = 0, j = 0; i < kFrame; i += 4, j += 3) std::copy_n(&f[i], 3, &rgb[j]);
    pages.push_back(uiengine::bitmap::Build(rgb.data(), kW * 3, kW, kH));
    frames.push_back(std::move(f));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "screen_bench: no frames in %s\n", argv[1]);
    return 1;
  }
  const int seconds = std::atoi(argv[2]);
  const double send8 = SendStep(frames, uiengine::kKindOsdFrame, seconds);
  const double send9 = SendStep(pages, uiengine::kKindPage, seconds);
  const double floor = CompressOnly(frames, seconds);
  std::printf("frames %zu\n", frames.size());
  std::printf("send step, encoding 8: %.1f fps\n", send8);
  std::printf("send step, encoding 9: %.1f fps\n", send9);
  std::printf("compress of the two planes alone: %.1f fps (send step at %.0f%%)\n", floor, 100.0 * send8 / floor);
  return 0;
}
