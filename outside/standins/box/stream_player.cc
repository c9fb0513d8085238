#include "outside/standins/box/stream_player.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <memory>

namespace qbx::box {
namespace {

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
      return out_;
    }
    header_first_ = opened->kind() == 1 && is_direct_mpeg(name_);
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
    return true;
  }

  // Reads until `until` bytes have come in all or the server sends no more; false at the end.
  bool read_until(std::uint64_t until) {
    if (o_.limit) until = std::min(until, o_.limit);
    while (out_.bytes < until) {
      if (cancelled()) return false;
      if (!client_.read_into(o_.read_count, reply_)) return fail("read failed"), false;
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
    }
    return true;
  }

  bool fast_run(const TrickRun& run) {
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
      if (save_ && !r->data.empty()) {
        const std::string path = o_.save + ".fast" + std::to_string(fast_reads_);
        File f(std::fopen(path.c_str(), "wb"));
        if (!f || !write_all(f.get(), r->data)) return fail("cannot write " + path), false;
      }
    }
    after_move_ = true;
    return true;
  }

  StreamClient& client_;
  const std::string& name_;
  const PlayOptions& o_;
  std::FILE* print_;
  PlayOutcome out_;
  File save_;
  DataReply reply_;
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

PlayOutcome play_stream(StreamClient& client, const std::string& name, const PlayOptions& options,
                        std::FILE* print) {
  return Player(client, name, options, print).run();
}

}  // namespace qbx::box
