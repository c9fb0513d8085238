/*
 * Opens a media file with libavformat and calls fn for each packet of stream 0, in read order,
 * with its PTS rescaled to 90 kHz (0 when absent); packets of other streams are skipped.
 */
#include "filters/zelmux/tests/es_feed.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zelmux::test {

bool feed_file(const std::string& path, const PacketFn& fn) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams < 1) {
    avformat_close_input(&ctx);
    return false;
  }
  AVPacket* pkt = av_packet_alloc();
  const AVRational tb = ctx->streams[0]->time_base;
  // The loop ends at the end of the file or on a read error; if the packet allocation failed it
  // never runs.
  while (pkt && av_read_frame(ctx, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      // Example: with a time base of 1/25, a PTS of 3 becomes 3 * 3600 = 10800.
      const int64_t t = pkt->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pkt->pts, tb, AVRational{1, 90000});
      fn(pkt->data, static_cast<size_t>(pkt->size), t);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return true;
}

}  // namespace zelmux::test
