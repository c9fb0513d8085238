#include "platform/dshow/ffmpeg/av_log.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/base/debug_log.h"

namespace qbx::dshow::av {
namespace {

constexpr std::size_t kMaxStreams = 64;  // streams remembered at once; the oldest is forgotten
constexpr std::size_t kMaxKinds = 64;    // kinds of one stream; further new kinds are dropped
constexpr std::size_t kMaxFormat = 256;  // of a format kept as its kind
constexpr int kLineSize = 1024;          // of one logged line, cut beyond
// Each module that links this keeps its own copy, and only one copy's route is libav*'s:
// a stream is forgotten through libav* itself, so the route in place hears of it. Below
// libav*'s own threshold, so that no other route prints it.
constexpr char kForget[] = "qbx: stream ends\n";
constexpr int kForgetLevel = AV_LOG_TRACE;

// Which kinds each stream has logged. libav* calls back from any of its threads.
class SeenKinds {
 public:
  // True the first time the stream logs this kind.
  bool first(const void* context, const char* format) {
    const std::string kind(format, strnlen(format, kMaxFormat));
    std::lock_guard lock(mutex_);
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.context == context; });
    if (it == streams_.end()) {
      if (streams_.size() == kMaxStreams) streams_.pop_front();
      streams_.push_back({context, {}});
      it = std::prev(streams_.end());
    }
    if (it->kinds.size() == kMaxKinds || std::find(it->kinds.begin(), it->kinds.end(), kind) != it->kinds.end())
      return false;
    it->kinds.push_back(kind);
    return true;
  }
  void forget(const void* context) {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](const Stream& s) { return s.context == context; });
  }

 private:
  struct Stream {
    const void* context;
    std::vector<std::string> kinds;
  };
  std::mutex mutex_;
  std::deque<Stream> streams_;
};

// Never destroyed: libav* may still call back while the process ends.
SeenKinds& seen() {
  static SeenKinds* kinds = new SeenKinds;
  return *kinds;
}

void to_debug_output(void* context, int level, const char* format, va_list args) {
  if (level >= 0) level &= 0xff;  // the upper bits carry a colour
  if (level == kForgetLevel && format && std::strcmp(format, kForget) == 0) {
    seen().forget(context);
    return;
  }
  if (level < AV_LOG_PANIC || level > AV_LOG_WARNING || !format) return;
  if (!seen().first(context, format)) return;
  char line[kLineSize];
  int print_prefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix);
  std::size_t n = strnlen(line, sizeof line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  if (n > 0) base::debug_output(std::string_view(line, n));
}

}  // namespace

void route_av_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libavutil keeps the callback past any unload of this module: keep the module too.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&to_debug_output), &info) && info.dli_fname)
      ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    av_log_set_callback(&to_debug_output);
  });
}

void forget_av_log_context(const void* context) {
  if (context) av_log(const_cast<void*>(context), kForgetLevel, kForget);
}

}  // namespace qbx::dshow::av
