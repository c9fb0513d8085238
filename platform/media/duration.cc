extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>

#include "platform/dshow/ffmpeg/av_log.h"
#include "platform/media/media_info.h"

namespace qbx::media {
namespace {

// Gives avformat_close_input a pointer to its own copy of the context, so the context is closed
// whenever the unique_ptr is destroyed on any return after opening.
struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};

}  // namespace

std::optional<double> duration_seconds(const std::string& path) {
  dshow::av::route_av_log();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return std::nullopt;
  if (ctx->duration == AV_NOPTS_VALUE || ctx->duration < 0) return std::nullopt;
  // The duration is in AV_TIME_BASE units, so 90,000,000 gives 90.0 seconds.
  return static_cast<double>(ctx->duration) / AV_TIME_BASE;
}

}  // namespace qbx::media
