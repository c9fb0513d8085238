// Screen-update throughput, for bench/screen/run.sh.
//
//   screen_bench FRAMES_FILE SECONDS [ROUNDS]
//     FRAMES_FILE holds 720 x 576 BGRA frames back to back. Measures, SECONDS each, ROUNDS
//     times in turn (default 5), and prints each round's figures (a line "round ...": run.sh
//     takes (1) and (3) of one round as a pair) and the medians of frames per second and of
//     the measuring thread's CPU time per frame for
//     (1) the send step: kind-8 frames through the capture buffer, encoded and written to
//         a box on loopback that asks for the next update as soon as one has arrived;
//     (2) the same for the page's kind 9 (the frames as 24-bit bitmaps);
//     (3) compress() of the same two planes alone, one thread (the floor of (1)).
//     CPU time of the sending thread alone leaves out the box's thread and the load of a
//     busy machine.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <time.h>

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
#include "uiengine/screen/bitmap_image.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/screen/screen_encoder.h"

namespace {

using namespace qbx;
using Clock = std::chrono::steady_clock;
constexpr int kW = 720, kH = 576;
constexpr std::size_t kFrame = kW * kH * 4;

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Rate {
  double fps = 0;
  double cpu_ms = 0;  // the measuring thread's CPU time per frame
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// The box's side speaks through plain socket calls: the engine's TCP helpers share one
// process-wide send guard, which the box would contend for with the sender it measures.
bool ReadAll(int sock, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(sock, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
bool WriteAll(int sock, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(sock, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The box: reads whole updates and asks again at once. Counts them.
void Box(int sock, std::atomic<bool>& stop, std::atomic<long>& updates) {
  std::vector<std::uint8_t> buf(4 << 20);
  const std::uint8_t request[10] = {3, 0, 0, 0, 0, 0, 0x02, 0xD0, 0x02, 0x40};
  if (!WriteAll(sock, request, sizeof request)) return;
  while (!stop) {
    std::uint8_t header[16];
    if (!ReadAll(sock, header, sizeof header)) return;
    for (int block = 0; block < 2; ++block) {
      std::uint8_t bh[8];
      if (!ReadAll(sock, bh, sizeof bh)) return;
      std::uint32_t n = base::get_be32(bh);
      if (n > buf.size() || !ReadAll(sock, buf.data(), n)) return;
    }
    ++updates;
    if (!WriteAll(sock, request, sizeof request)) return;
  }
}

Rate SendStep(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t kind, double seconds) {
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

  sys::Event ready;
  uiengine::CCaptureBuffer buffer;
  buffer.Create(uiengine::kCaptureCapacity, &ready, 0);
  uiengine::ScreenEncoder encoder;
  std::vector<std::uint8_t> copy(uiengine::kCaptureCapacity);
  std::size_t next = 0;
  long sent = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const double cpu0 = ThreadCpu();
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
    ++sent;
  }
  const double cpu = ThreadCpu() - cpu0;
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  ::shutdown(pc, SHUT_RDWR);
  box_thread.join();
  ::close(pc);
  ::close(box);
  ::close(listener);
  ::close(sv[0]);
  ::close(sv[1]);
  return {static_cast<double>(updates) / secs, sent ? 1000.0 * cpu / static_cast<double>(sent) : 0};
}

Rate CompressOnly(const std::vector<std::vector<std::uint8_t>>& frames, double seconds) {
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
  // Each frame's planes are first copied into one pair of buffers, outside the timing, so
  // that compress() reads them from the cache as the send step's does right after its
  // conversion; only the compress() calls are timed.
  std::vector<std::uint8_t> plane(planes[0].size()), alpha(alphas[0].size());
  double cpu = 0, wall = 0;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    std::size_t i = static_cast<std::size_t>(count) % frames.size();
    std::copy(planes[i].begin(), planes[i].end(), plane.begin());
    std::copy(alphas[i].begin(), alphas[i].end(), alpha.begin());
    const double cpu0 = ThreadCpu();
    const auto t0 = Clock::now();
    uLongf n = out.size();
    compress(out.data(), &n, plane.data(), plane.size());
    n = out.size();
    compress(out.data(), &n, alpha.data(), alpha.size());
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += ThreadCpu() - cpu0;
    ++count;
  }
  return {wall > 0 ? static_cast<double>(count) / wall : 0, count ? 1000.0 * cpu / static_cast<double>(count) : 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: screen_bench FRAMES_FILE SECONDS [ROUNDS]\n");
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
  const double seconds = std::atof(argv[2]);
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<double> fps8, cpu8, fps9, cpu9, fpsz, cpuz;
  for (int r = 0; r < rounds; ++r) {
    const Rate send8 = SendStep(frames, uiengine::kKindOsdFrame, seconds);
    const Rate send9 = SendStep(pages, uiengine::kKindPage, seconds);
    const Rate zlib = CompressOnly(frames, seconds);
    fps8.push_back(send8.fps), cpu8.push_back(send8.cpu_ms);
    fps9.push_back(send9.fps), cpu9.push_back(send9.cpu_ms);
    fpsz.push_back(zlib.fps), cpuz.push_back(zlib.cpu_ms);
    std::printf("round %d send_cpu_ms %.3f zlib_cpu_ms %.3f send_fps %.1f zlib_fps %.1f\n", r + 1, send8.cpu_ms,
                zlib.cpu_ms, send8.fps, zlib.fps);
  }
  std::printf("frames %zu, %d rounds of %.1f s each, medians\n", frames.size(), rounds, seconds);
  std::printf("send step, encoding 8: %.1f fps, %.2f ms CPU a frame\n", Median(fps8), Median(cpu8));
  std::printf("send step, encoding 9: %.1f fps, %.2f ms CPU a frame\n", Median(fps9), Median(cpu9));
  std::printf("compress of the two planes alone: %.1f fps, %.2f ms CPU a frame\n", Median(fpsz), Median(cpuz));
  return 0;
}
