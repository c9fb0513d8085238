// The duration helpers: computed in the search tool's build (QBX_UTILITY_DURATIONS),
// unknown in the UI engine's, whose on-screen display asks the host program instead.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "common/utility/mpeg_pack.h"
#include "common/utility/utility.h"
#include "platform/media/media_info.h"
#include "platform/sys/unique_fd.h"

namespace qbx::common {
namespace {

// Loops because pread may return fewer bytes than asked. EINTR is retried; end of file or an error
// stops the loop, and the vector shrinks to the bytes actually read.
[[maybe_unused]] std::vector<std::uint8_t> read_at(int fd, off_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Each field is zero-padded to at least two digits, e.g. 1, 2, 5 gives "01:02:05".
[[maybe_unused]] std::string clock_text(long hours, long minutes, long seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", hours, minutes, seconds);
  return buf;
}

}  // namespace

#if QBX_UTILITY_DURATIONS

int CUtility::ExtractMPEGDuration(const std::string& path, std::string& text) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; S_ISREG below then rejects
  // anything but a regular file.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::uint64_t first = 0, last = 0;
  auto head = read_at(fd.get(), 0, mpeg_pack::kScanBytes);
  // An empty head leaves first at 0; a head with no clock fails the whole call.
  if (!head.empty()) {
    auto c = mpeg_pack::first_clock(head);
    if (!c) return 0;
    first = *c;
  }
  // A file shorter than the scan window is searched from its start.
  off_t tail_at = st.st_size > static_cast<off_t>(mpeg_pack::kScanBytes)
                      ? st.st_size - static_cast<off_t>(mpeg_pack::kScanBytes)
                      : 0;
  auto tail = read_at(fd.get(), tail_at, mpeg_pack::kScanBytes);
  if (!tail.empty()) {
    auto c = mpeg_pack::last_clock(tail);
    if (!c) return 0;
    last = *c;
  }
  // The clock ticks at 90 kHz, so dividing by 90 gives milliseconds; a span of 324000000 ticks is
  // 3600000 ms, which gives "01:00:00".
  std::uint64_t ms = mpeg_pack::clock_span(first, last) / 90;
  double seconds = static_cast<double>(ms) * 0.001;
  long hours = static_cast<long>(seconds / 3600);
  double rest = seconds - static_cast<double>(hours) * 3600;
  long minutes = static_cast<long>(rest / 60);
  long secs = static_cast<long>(rest - static_cast<double>(minutes) * 60);
  text = clock_text(hours, minutes, secs);
  // The seconds also go to standard output.
  std::printf("[seconds = %0.4lg] ", seconds);
  return 1;
}

int CUtility::ExtractDurationWMP(const std::string& path, long& seconds) {
  auto d = media::duration_seconds(path);
  if (!d) return 0;
  seconds = static_cast<long>(*d);
  return 1;
}

int CUtility::ExtractDurationWMP(const std::string& path, std::string& text) {
  long s = 0;
  if (!ExtractDurationWMP(path, s)) return 0;
  char buf[64];
  // Hours appear only from an hour up: 3725 s gives "01:02:05", 125 s gives "02:05".
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, (s % 3600) / 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%02ld:%02ld", s / 60, s % 60);
  text = buf;
  return 1;
}

#else

// In this build every duration call fails with 0 and leaves its output untouched.
int CUtility::ExtractMPEGDuration(const std::string& path, std::string& /*text*/) {
  Trace("CUtility::ExtractMPEGDuration %s\n", path.c_str());
  return 0;
}

int CUtility::ExtractDurationWMP(const std::string& /*path*/, long& /*seconds*/) { return 0; }

int CUtility::ExtractDurationWMP(const std::string& /*path*/, std::string& /*text*/) { return 0; }

#endif

}  // namespace qbx::common
