#include "outside/standins/box/stream_player.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

namespace qbx::box {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kScrPerSecond = 90000;
// A pack clock that leaps further than this from one read to the next starts a new run of
// time (a cut in the stream), which is not waited for.
constexpr double kMaxClockLeap = 10;
constexpr auto kPaceSlice = std::chrono::milliseconds(50);  // a cancel is seen this soon

// Holds a play's reads to the stream's own time (see PlayOptions::pace).
class Pace {
 public:
  // byte_rate: bytes of the file per second, for a stream without pack clocks; 0: none.
  Pace(bool on, double byte_rate, const std::atomic<bool>* cancel)
      : on_(on), byte_rate_(byte_rate), cancel_(cancel) {}

  // A seek or fast read moved the stream to this file position: its time starts again.
  void moved(std::int64_t position) {
    start_.reset();
    moved_to_ = position;
  }

  // Waits until the time that the reply's data reaches has been played.
  void hold(const DataReply& reply) {
    if (!on_) return;
    double first = 0, last = 0;
    const auto span = pack_clock_span(reply.data);
    if (span) {
      std::tie(first, last) = *span;
      packs_ = true;  // one clock for the whole play
    } else if (byte_rate_ > 0 && !packs_) {
      first = static_cast<double>(moved_to_) / byte_rate_;
      last = static_cast<double>(reply.position) / byte_rate_;
    } else {
      return;
    }
    const bool cut = span && start_ && (last < last_ || last > last_ + kMaxClockLeap);
    if (!start_ || cut) start_ = Start{Clock::now(), first};
    last_ = last;
    // Where the stream stands now, by the time since its start: the wait from here.
    const auto now = Clock::now();
    const double at = start_->time + std::chrono::duration<double>(now - start_->at).count();
    const auto due = now + pace_wait(at, last);
    while (waited_ < kMaxWait && !(cancel_ && cancel_->load())) {
      const auto left = due - Clock::now();
      if (left <= Clock::duration::zero()) break;
      const auto step = std::min({left, kMaxWait - waited_, Clock::duration(kPaceSlice)});
      std::this_thread::sleep_for(step);
      waited_ += step;
    }
  }

 private:
  static constexpr Clock::duration kMaxWait = std::chrono::seconds(kMaxPaceWaitSeconds);
  struct Start {
    Clock::time_point at;
    double time;  // the stream's time then, in seconds
  };
  bool on_;
  double byte_rate_;
  const std::atomic<bool>* cancel_;
  std::optional<Start> start_;
  bool packs_ = false;
  double last_ = 0;
  std::int64_t moved_to_ = 0;
  Clock::duration waited_{0};
};

// An audio stream's rate (kbit/s) in bytes per second: a direct file's is its first
// frame's, a transcoded one's its average (in 1024 bit/s, near enough). Video streams are
// timed by their pack clocks.
double audio_byte_rate(const OpenReply& opened) { return opened.kind() == 2 ? opened.rate() * 1000.0 / 8 : 0; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool write_all(std::FILE* f, const std::vector<std::uint8_t>& data) {
  return !f || data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
}

class Player {
 public:
  Player(StreamClient& client, const std::string& name, const PlayOptions& o, std::FILE* print)
      : client_(client), name_(name), o_(o), print_(print) {}

  PlayOutcome run() {
    out_.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    auto opened = client_.open(name_);
    if (!opened) return fail(opened.error().message);
    std::fprintf(print_, "OPEN status=%u kind=%u width=%u height=%u rate=%u size=%lld dropoff=%lld id=%u\n",
                 opened->header.status(), opened->kind(), opened->width(), opened->height(), opened->rate(),
                 static_cast<long long>(opened->size()), static_cast<long long>(opened->dropoff()),
                 opened->stream_id());
    std::fflush(print_);
    if (opened->header.status() != 0) {
      out_.status = out_.open_status = opened->header.status();
      if (o_.started) o_.started(out_.open_status);
      return out_;
    }
    header_first_ = opened->kind() == 1 && is_direct_mpeg(name_);
    pace_ = Pace(o_.pace, audio_byte_rate(*opened), o_.cancel);
    if (!o_.save.empty() && !(save_ = File(std::fopen(o_.save.c_str(), "wb")))) {
      fail("cannot write " + o_.save);
    } else if (seek(o_.seek.value_or(opened->dropoff()))) {
      bool more = true;
      // Trick play is for videos; music and stations play straight on.
      const std::vector<TrickRun> none;
      for (const auto& run : opened->kind() == 1 ? o_.tricks : none) {
        if (!(more = read_until(out_.bytes + o_.play_bytes))) break;
        if (!fast_run(run)) {
          more = false;
          break;
        }
      }
      if (more) read_until(o_.limit ? o_.limit : UINT64_MAX);
    }
    if (save_ && std::fclose(save_.release()) != 0 && !out_.failed) fail("cannot write " + o_.save);
    if (!out_.failed) client_.close(opened->stream_id());
    return out_;
  }

 private:
  bool cancelled() const { return o_.cancel && o_.cancel->load(); }

  PlayOutcome fail(const std::string& why) {
    out_.failed = true;
    out_.error = why;
    return out_;
  }

  bool seek(std::int64_t offset) {
    auto r = client_.seek(offset, 0);
    if (!r) return fail(r.error().message), false;
    std::fprintf(print_, "SEEK status=%u offset=%lld\n", r->status(), static_cast<long long>(offset));
    std::fflush(print_);
    if (o_.started) o_.started(r->status());
    if (r->status() != 0) {
      out_.status = r->status();
      return false;
    }
    after_move_ = true;
    pace_.moved(offset);
    return true;
  }

  // Reads until `until` bytes have come in all or the server sends no more; false at the end.
  // The last read asks only for what is left, so a limit is met exactly.
  bool read_until(std::uint64_t until) {
    if (o_.limit) until = std::min(until, o_.limit);
    while (out_.bytes < until) {
      if (cancelled()) return false;
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(o_.read_count, until - out_.bytes));
      if (!client_.read_into(count, reply_)) return fail("read failed"), false;
      const auto& data = reply_.data;
      if (o_.print_reads) {
        std::fprintf(print_, "READ status=%u n=%zu position=%lld\n", reply_.header.status(), data.size(),
                     static_cast<long long>(reply_.position));
        std::fflush(print_);
      }
      if (reply_.header.status() != 0) {
        out_.status = reply_.header.status();
        return false;
      }
      if (std::exchange(after_move_, false) && header_first_) {
        std::fprintf(print_, "HEADER n=%zu\n", data.size());
        continue;
      }
      if (data.empty()) return false;
      out_.bytes += data.size();
      out_.crc = static_cast<std::uint32_t>(crc32(out_.crc, data.data(), static_cast<uInt>(data.size())));
      if (!write_all(save_.get(), data)) return fail("cannot write " + o_.save), false;
      pace_.hold(reply_);
    }
    return true;
  }

  bool fast_run(const TrickRun& run) {
    std::int64_t position = 0;
    for (int i = 0; i < run.count && !cancelled(); ++i) {
      auto r = client_.fast(run.forward);
      if (!r) return fail(r.error().message), false;
      ++fast_reads_;
      std::fprintf(print_, "FAST %s status=%u n=%zu position=%lld end=%u\n", run.forward ? "forward" : "backward",
                   r->header.status(), r->data.size(), static_cast<long long>(r->position), r->end_flag);
      std::fflush(print_);
      if (r->header.status() != 0) {
        out_.status = r->header.status();
        return false;
      }
      position = r->position;
      if (save_ && !r->data.empty()) {
        const std::string path = o_.save + ".fast" + std::to_string(fast_reads_);
        File f(std::fopen(path.c_str(), "wb"));
        if (!f || !write_all(f.get(), r->data)) return fail("cannot write " + path), false;
      }
    }
    after_move_ = true;
    pace_.moved(position);
    return true;
  }

  StreamClient& client_;
  const std::string& name_;
  const PlayOptions& o_;
  std::FILE* print_;
  PlayOutcome out_;
  File save_;
  DataReply reply_;
  Pace pace_{false, 0, nullptr};
  bool header_first_ = false;
  bool after_move_ = false;
  int fast_reads_ = 0;
};

}  // namespace

bool is_direct_mpeg(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "mpg" || ext == "mpeg" || ext == "mpe" || ext == "dat";
}

std::optional<std::pair<double, double>> pack_clock_span(const std::vector<std::uint8_t>& data) {
  std::optional<std::pair<double, double>> span;
  // A pack header: 00 00 01 BA, then the SCR with its marker bits (ISO/IEC 13818-1 and
  // 11172-1); the ten bytes must all be here.
  for (std::size_t at = 0; at + 10 <= data.size(); ++at) {
    if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || data[at + 3] != 0xBA) continue;
    const std::uint8_t* b = &data[at + 4];
    std::uint64_t scr = 0;
    if ((b[0] & 0xC4) == 0x44 && (b[2] & 0x04) && (b[4] & 0x04)) {
      scr = ((std::uint64_t{b[0]} >> 3) & 7) << 30 | (std::uint64_t{b[0]} & 3) << 28 | std::uint64_t{b[1]} << 20 |
            (std::uint64_t{b[2]} >> 3) << 15 | (std::uint64_t{b[2]} & 3) << 13 | std::uint64_t{b[3]} << 5 |
            (std::uint64_t{b[4]} >> 3);
    } else if ((b[0] & 0xF1) == 0x21 && (b[2] & 1) && (b[4] & 1)) {
      scr = ((std::uint64_t{b[0]} >> 1) & 7) << 30 | std::uint64_t{b[1]} << 22 | (std::uint64_t{b[2]} >> 1) << 15 |
            std::uint64_t{b[3]} << 7 | (std::uint64_t{b[4]} >> 1);
    } else {
      continue;
    }
    const double seconds = static_cast<double>(scr) / kScrPerSecond;
    if (!span) span.emplace(seconds, seconds);
    span->second = seconds;
    at += 9;
  }
  return span;
}

std::chrono::steady_clock::duration pace_wait(double from, double to) {
  // Bounded before it becomes nanoseconds: a huge position at a low rate would not fit.
  double seconds = to - from;
  if (!(seconds > 0)) return {};
  seconds = std::min(seconds, double{kMaxPaceWaitSeconds});
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

PlayOutcome play_stream(StreamClient& client, const std::string& name, const PlayOptions& options,
                        std::FILE* print) {
  return Player(client, name, options, print).run();
}

}  // namespace qbx::box
