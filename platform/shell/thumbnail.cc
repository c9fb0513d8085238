/*
 * Produces a thumbnail bitmap for a media file with FFmpeg. extract_thumbnail calls extract, which
 * opens the file, picks a video stream and opens its decoder. It then either decodes the attached
 * cover or seeks to a tenth of the length and lets decode_at run to a frame at or past that time.
 * to_bitmap scales the chosen frame into a BGR0 bitmap sized by fit_inside. When the seek yields
 * no frame, the whole extraction is repeated without seeking.
 */
#include "platform/shell/thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/ffmpeg/av_log.h"

namespace qbx::shell {
namespace {

struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The code is always 0, so failures differ only by message; extract_thumbnail compares the exact
// text "no frame after seeking".
Error fail(const std::string& what) { return Error{0, what}; }

// av_rescale computes a*b/c in 64 bits, rounded to the nearest integer.
long long rescale(long long a, long long b, long long c) { return av_rescale(a, b, c); }

// The product is taken in long long so two large int sides cannot overflow before the comparison.
bool too_big(int w, int h) { return w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxDecodePixels; }

Result<gdi::Bitmap> to_bitmap(const AVFrame& frame, int max_w, int max_h) {
  // Checked again here because a decoded frame can have a different size from the stream header
  // checked earlier.
  if (too_big(frame.width, frame.height)) return fail("picture size");
  int w = 0;
  int h = 0;
  fit_inside(frame.width, frame.height, max_w, max_h, &w, &h);
  auto bmp = gdi::Bitmap::create(w, h);
  if (!bmp) return bmp.error();
  // BGR0 fills four bytes per pixel in the bitmap's single plane, at its stride.
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(frame.width, frame.height,
                                                          static_cast<AVPixelFormat>(frame.format), w, h,
                                                          AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return fail("scaler");
  std::uint8_t* dst[4] = {bmp->data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {static_cast<int>(bmp->stride()), 0, 0, 0};
  // sws_scale returns the number of output rows written, so anything but h is a failure.
  if (sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, dst, dst_stride) != h) return fail("scale");
  return bmp;
}

// Decodes the stream's first frame at or after target (in its time base) into last; the
// stream's last frame when it ends before. False when no frame came.
bool decode_at(AVFormatContext* fmt, AVCodecContext* dec, int index, std::int64_t target, AVFrame* frame,
               AVFrame* last) {
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!pkt) return false;
  bool have = false;
  bool draining = false;
  // A bounded number of packets: a stream that never yields a frame gives up.
  for (int packets = 0; packets < 10000 && !draining;) {
    // At end of input or on a read error, a null packet drains the decoder so it gives out the
    // frames it still holds; the outer loop then ends after that one receive pass.
    const int r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      draining = true;
      avcodec_send_packet(dec, nullptr);
    } else {
      ++packets;
      // Packets of other streams still count towards the limit and are released at once.
      const bool ours = pkt->stream_index == index;
      const bool sent = ours && avcodec_send_packet(dec, pkt.get()) >= 0;
      av_packet_unref(pkt.get());
      if (!sent) continue;
    }
    while (avcodec_receive_frame(dec, frame) >= 0) {
      have = true;
      // last keeps its own reference to the newest frame, because the next receive overwrites
      // frame.
      av_frame_unref(last);
      av_frame_ref(last, frame);
      const std::int64_t pts = frame->best_effort_timestamp;
      // An unset target or a frame without a timestamp is taken at once; otherwise frames before
      // the target are decoded and passed over.
      if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target) return true;
    }
  }
  return have;
}

}  // namespace

void fit_inside(int width, int height, int max_w, int max_h, int* out_w, int* out_h) {
  // The same rounding as FFmpeg's scale filter when it keeps the aspect ratio.
  const long long tw = rescale(max_h, width, height);
  const long long th = rescale(max_w, height, width);
  *out_w = static_cast<int>(std::max<long long>(1, std::min<long long>(tw, max_w)));
  *out_h = static_cast<int>(std::max<long long>(1, std::min<long long>(th, max_h)));
}

namespace {

bool is_still_format(const AVInputFormat* f) {
  const std::string name = f->name;
  // Image demuxers, which are never seeked.
  return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

// One attempt: with seek, a video's frame at a tenth of its length; without, its first.
Result<gdi::Bitmap> extract(const std::string& path, int max_w, int max_h, bool seek) {
  dshow::av::route_av_log();
  AVDictionary* opts = nullptr;
  // Local files only: a playlist or a link inside the file must not reach further.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  // The "file:" prefix makes FFmpeg treat the path as a local file even when it holds a colon.
  const int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &opts);
  // Options the demuxer did not use stay in opts and are freed here.
  av_dict_free(&opts);
  if (rc < 0) return fail("open");
  std::unique_ptr<AVFormatContext, FormatClose> fmt(raw);
  // Text files "decode" as rendered text; they have no thumbnail.
  if (std::strcmp(fmt->iformat->name, "tty") == 0) return fail("text");
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return fail("stream info");

  int index = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const bool cover = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    // The first video stream wins, except that a real video replaces a cover chosen earlier:
    // [cover, video] picks the video, and [video, cover] keeps the video.
    if (index < 0 || (!cover && (fmt->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC))) {
      index = static_cast<int>(i);
    }
  }
  if (index < 0) return fail("no picture");
  AVStream* st = fmt->streams[index];
  // Checked before the decoder is opened; max_pixels below makes the decoder refuse larger
  // pictures as well.
  if (too_big(st->codecpar->width, st->codecpar->height)) return fail("picture size");
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail("decoder");
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return fail("decoder");
  dec->max_pixels = kMaxDecodePixels;
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return fail("decoder");

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFree> last(av_frame_alloc());
  if (!frame || !last) return fail("memory");

  const bool cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (cover) {
    // The cover is one packet stored with the stream; the null packet after it flushes a decoder
    // that holds a frame back, so one receive gets it.
    if (avcodec_send_packet(dec.get(), &st->attached_pic) < 0) return fail("decode");
    avcodec_send_packet(dec.get(), nullptr);
    if (avcodec_receive_frame(dec.get(), frame.get()) < 0) return fail("decode");
    return to_bitmap(*frame, max_w, max_h);
  }

  std::int64_t target = AV_NOPTS_VALUE;
  // Seeking needs a known length, timestamps and a demuxer that is not an image one.
  if (seek && fmt->duration > 0 && !(fmt->iformat->flags & AVFMT_NOTIMESTAMPS) && !is_still_format(fmt->iformat)) {
    const std::int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    // In AV_TIME_BASE units (microseconds): a 60-second file starting at 0 gives 6,000,000, which
    // is 540,000 in a 1/90000 stream time base.
    const std::int64_t at = start + fmt->duration / 10;
    // BACKWARD lands on a key frame at or before at, so decoding forward reaches target. A failed
    // seek leaves target unset, and the first frame is used.
    if (fmt->duration / 10 > 0 && av_seek_frame(fmt.get(), -1, at, AVSEEK_FLAG_BACKWARD) >= 0) {
      target = av_rescale_q(at, AV_TIME_BASE_Q, st->time_base);
    }
  }
  if (decode_at(fmt.get(), dec.get(), index, target, frame.get(), last.get())) return to_bitmap(*last, max_w, max_h);
  return fail(target == AV_NOPTS_VALUE ? "no frame" : "no frame after seeking");
}

}  // namespace

Result<gdi::Bitmap> extract_thumbnail(const std::string& path, int max_w, int max_h) {
  // Empty paths and non-positive sizes are refused before any file is opened.
  if (path.empty() || max_w <= 0 || max_h <= 0) return fail("arguments");
  auto bmp = extract(path, max_w, max_h, true);
  // A seek that finds nothing (a broken index) leaves the first frame.
  if (!bmp && bmp.error().message == "no frame after seeking") return extract(path, max_w, max_h, false);
  return bmp;
}

}  // namespace qbx::shell
