// Streaming throughput on loopback, for bench/stream/run.sh.
//
//   stream_bench boxes PORT SERVER_PID READ_BYTES LIMIT_SECS FROM=FILE...
//     One box per FROM=FILE, each connecting from its own local address, opening its file
//     and reading it to the end in READ_BYTES reads, all starting together. Prints a line
//     per box and a summary with the server's CPU time and peak memory (from /proc).
//   stream_bench sink PORT READ_BYTES LIMIT_SECS
//     Connects to 127.0.0.1:PORT and reads until the sender closes (the plain sender).
//
// A run stops at LIMIT_SECS even when the files are not done ("limited 1" in the output).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/connection.h"
#include "outside/standins/box/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Timeout in milliseconds for connecting and for each wait for data in the sink.
constexpr int kTimeoutMs = 10000;
// The kind an opened file must report for the box run to go on.
constexpr std::uint8_t kVideo = 1;

double secs_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// utime + stime of the process in seconds, or -1.
double cpu_seconds(long pid) {
  // A missing process gives an empty string, no ')' is found and the result is -1.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The last ')' ends the process name, which may itself contain spaces or parentheses that would
  // shift the field count.
  auto paren = all.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream in(all.substr(paren + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    // If the line has fewer than 15 fields the loop stops early and the missing times stay 0.
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // The times are in clock ticks: 250 ticks at 100 ticks a second is 2.5 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status in kB (VmHWM, VmRSS), or -1.
long status_kb(long pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // Matching "key:" keeps VmHWM from matching a longer key; atol skips the spaces and stops at "
    // kB", so "VmHWM:   12345 kB" gives 12345.
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// One record per client, written only by its own thread and read by main after the join.
struct Box {
  std::string from;
  std::string file;
  // The file's size from the open reply, against which a finished read is checked.
  std::int64_t size = 0;
  std::int64_t bytes = 0;      // file data, without the first-read header
  double secs = 0;
  double longest_wait = 0;     // the slowest single read, seconds
  bool limited = false;
  std::string error;
};

void run_box(Box& b, std::uint16_t port, std::uint32_t count, double limit, std::latch& ready,
             std::latch& go, const Clock::time_point& start_at) {
  // Every failure before the start must count down ready, or main would wait on it forever; a
  // failed box then ends without waiting for go.
  auto fail = [&](const std::string& what) {
    b.error = what;
    ready.count_down();
  };
  auto conn = qbx::box::StreamClient::connect_from(b.from, "127.0.0.1", port, kTimeoutMs);
  if (!conn) return fail("connect: " + conn.error().message);
  auto client = std::move(conn).value();
  auto opened = client.open(b.file);
  if (!opened) return fail("open: " + opened.error().message);
  // Only a successful open of kind kVideo is streamed; anything else is reported with its status
  // and kind.
  if (opened->header.status() != 0 || opened->kind() != kVideo) {
    return fail("open: status " + std::to_string(opened->header.status()) + " kind " +
                std::to_string(opened->kind()) + " (not opened as direct video)");
  }
  b.size = opened->size();
  ready.count_down();
  go.wait();
  const Clock::time_point start = start_at;  // set before go opens

  // The first read answers with the stream's header only; file data follow from its position.
  bool header = true;
  std::int64_t base = 0;
  qbx::box::DataReply reply;  // one buffer for every read
  for (;;) {
    auto t0 = Clock::now();
    // The limit is checked before each read, so a slow read in progress can run past it by up to
    // its own length.
    if (secs_between(start, t0) > limit) {
      b.limited = true;
      break;
    }
    auto got = client.read_into(count, reply);
    auto t1 = Clock::now();
    if (!got) {
      b.error = "read: " + got.error().message;
      break;
    }
    // The header read counts toward longest_wait as well.
    b.longest_wait = std::max(b.longest_wait, secs_between(t0, t1));
    if (header) {
      header = false;
      // File data are counted from the header's position: from base 0, after reads of 65536 and
      // 4096 bytes the reply position must be 69632.
      base = reply.position;
      continue;
    }
    // An empty data reply marks the end of the file.
    if (reply.data.empty()) break;
    b.bytes += static_cast<std::int64_t>(reply.data.size());
    if (reply.position != base + b.bytes) {
      b.error = "position " + std::to_string(reply.position) + " after " + std::to_string(base + b.bytes) + " bytes";
      break;
    }
  }
  b.secs = secs_between(start, Clock::now());
  // Only a run with no error and no time limit must have reached the file's size; a short run is
  // then reported as an error.
  if (b.error.empty() && !b.limited && base + b.bytes != b.size) {
    b.error = "read " + std::to_string(base + b.bytes) + " of " + std::to_string(b.size) + " bytes";
  }
}

// Returns 2 for missing or malformed arguments so main prints the usage.
int boxes_main(int argc, char** argv) {
  if (argc < 7) return 2;
  auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  long pid = std::atol(argv[3]);
  auto count = static_cast<std::uint32_t>(std::atol(argv[4]));
  double limit = std::atof(argv[5]);
  std::vector<Box> boxes;
  // Each argument splits at its first '=', so a file name may itself contain '='.
  for (int i = 6; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    Box b;
    b.from = arg.substr(0, eq);
    b.file = arg.substr(eq + 1);
    boxes.push_back(b);
  }

  // Peak memory is sampled three times: before any box connects, after all have opened their
  // files, and after all are done.
  const long hwm_idle = status_kb(pid, "VmHWM");
  // ready counts one per box; go is released once by main, so every box begins reading at the same
  // moment.
  std::latch ready(static_cast<std::ptrdiff_t>(boxes.size()));
  std::latch go(1);
  // Written by main after ready.wait and before go opens; the threads hold only a const reference
  // to it.
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (auto& b : boxes) {
    threads.emplace_back(run_box, std::ref(b), port, count, limit, std::ref(ready), std::ref(go), std::cref(start));
  }
  // CPU time is taken after all opens and just before go, so the server's cost of connecting and
  // opening is left out.
  ready.wait();
  const long hwm_before = status_kb(pid, "VmHWM");
  const double cpu_before = cpu_seconds(pid);
  start = Clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  const double cpu_after = cpu_seconds(pid);
  const long hwm_after = status_kb(pid, "VmHWM");

  std::int64_t total = 0;
  double wall = 0, min_rate = 0, max_rate = 0, min_wait = 0, max_wait = 0;
  int errors = 0, limited = 0;
  bool first = true;
  for (const auto& b : boxes) {
    // Decimal megabytes a second: 500,000,000 bytes in 2 seconds is 250 MB/s; a box with no
    // elapsed time reports 0.
    double rate = b.secs > 0 ? static_cast<double>(b.bytes) / 1e6 / b.secs : 0;
    std::printf("box %s bytes %lld secs %.3f MB/s %.1f longest_read_ms %.2f%s%s\n", b.from.c_str(),
                static_cast<long long>(b.bytes), b.secs, rate, b.longest_wait * 1e3, b.limited ? " limited" : "",
                b.error.empty() ? "" : (" error: " + b.error).c_str());
    if (!b.error.empty()) ++errors;
    if (b.limited) ++limited;
    total += b.bytes;
    // The slowest box sets the run's wall time, since all started together.
    wall = std::max(wall, b.secs);
    // The first box seeds the minima and maxima, so they never stay at 0 unless a box really had
    // 0.
    min_rate = first ? rate : std::min(min_rate, rate);
    max_rate = first ? rate : std::max(max_rate, rate);
    min_wait = first ? b.longest_wait : std::min(min_wait, b.longest_wait);
    max_wait = first ? b.longest_wait : std::max(max_wait, b.longest_wait);
    first = false;
  }
  const double cpu = cpu_after - cpu_before;
  // CPU seconds per GiB read: 3 seconds over 2 GiB gives 1.5; 0 when nothing was read.
  const double gib = static_cast<double>(total) / (1024.0 * 1024.0 * 1024.0);
  std::printf(
      "summary boxes %zu bytes %lld secs %.3f MB/s %.1f box_min %.1f box_max %.1f longest_read_ms_min %.2f "
      "longest_read_ms_max %.2f cpu_s %.2f cpu_s_per_GiB %.3f hwm_idle_kB %ld hwm_opened_kB %ld hwm_after_kB %ld limited %d "
      "errors %d\n",
      boxes.size(), static_cast<long long>(total), wall, wall > 0 ? static_cast<double>(total) / 1e6 / wall : 0,
      min_rate, max_rate, min_wait * 1e3, max_wait * 1e3, cpu, gib > 0 ? cpu / gib : 0, hwm_idle, hwm_before, hwm_after,
      limited, errors);
  return errors == 0 ? 0 : 1;
}

int sink_main(int argc, char** argv) {
  if (argc != 5) return 2;
  auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  auto count = static_cast<std::size_t>(std::atol(argv[3]));
  double limit = std::atof(argv[4]);
  // The sender may still be starting to listen.
  qbx::Result<qbx::box::Connection> conn = qbx::Error{0, "not tried"};
  // Up to 100 attempts 50 ms apart; conn starts as an error so a run where every attempt fails
  // still has a message to print.
  for (int i = 0; i < 100; ++i) {
    conn = qbx::box::Connection::connect("127.0.0.1", port, kTimeoutMs);
    if (conn) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!conn) {
    std::fprintf(stderr, "connect: %s\n", conn.error().message.c_str());
    return 1;
  }
  // At least one byte, so a READ_BYTES of 0 still reads.
  std::vector<char> buf(std::max<std::size_t>(count, 1));
  const int fd = conn->fd();
  const auto start = Clock::now();
  std::int64_t total = 0;
  bool limited = false;
  for (;;) {
    if (secs_between(start, Clock::now()) > limit) {
      limited = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // Any result other than one ready descriptor, timeout or poll error alike, ends the run with
    // status 1.
    if (::poll(&p, 1, kTimeoutMs) != 1) {
      std::fprintf(stderr, "sink: no data for %d ms\n", kTimeoutMs);
      return 1;
    }
    // poll has already reported data, so recv must not block; a return of 0 means the sender
    // closed the connection.
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      // A spurious wake-up or interrupted call goes back to poll instead of failing.
      if (errno == EAGAIN || errno == EINTR) continue;
      std::perror("sink: recv");
      return 1;
    }
    total += n;
  }
  const double secs = secs_between(start, Clock::now());
  std::printf("sink bytes %lld secs %.3f MB/s %.1f limited %d\n", static_cast<long long>(total), secs,
              static_cast<double>(total) / 1e6 / secs, limited ? 1 : 0);
  return 0;
}

}  // namespace

// r stays 2 for an unknown mode or bad arguments, which prints the usage and exits with 2.
int main(int argc, char** argv) {
  int r = 2;
  if (argc >= 2 && std::string(argv[1]) == "boxes") r = boxes_main(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "sink") r = sink_main(argc, argv);
  if (r == 2) {
    std::fprintf(stderr,
                 "usage: %s boxes PORT SERVER_PID READ_BYTES LIMIT_SECS FROM=FILE...\n"
                 "       %s sink PORT READ_BYTES LIMIT_SECS\n",
                 argv[0], argv[0]);
  }
  return r;
}
