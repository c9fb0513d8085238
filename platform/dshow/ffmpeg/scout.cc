#include "platform/dshow/ffmpeg/scout.h"

#include <algorithm>
#include <iterator>

namespace qbx::dshow::av {
namespace {

constexpr AVRational kUnits = {1, 10000000};

}  // namespace

PacketPlace PlaceCounter::place(const AVPacket* packet) {
  const int s = packet->stream_index;
  if (s < 0 || size_t(s) >= last_.size() || packet->pos < 0) return {};
  PacketPlace& last = last_[size_t(s)];
  last.nth = last.pos == packet->pos ? last.nth + 1 : 0;
  last.pos = packet->pos;
  return last;
}

PacketPlace PlaceCounter::last(int stream) const {
  return stream >= 0 && size_t(stream) < last_.size() ? last_[size_t(stream)] : PacketPlace{};
}

Scout::Scout(ByteSource& bytes, const AVInputFormat* format) : bytes_(bytes), format_(format) {}

Scout::~Scout() { close(); }

void Scout::close() {
  if (fmt_) avformat_close_input(&fmt_);
  io_.reset();
  first_pos_ = last_pos_ = -1;
}

void Scout::begin() {
  // Opened afresh when first asked: most segments never need it.
  close();
  failed_ = false;
}

bool Scout::open() {
  close();
  io_ = std::make_unique<ByteIo>(bytes_, true);
  fmt_ = io_->context() ? avformat_alloc_context() : nullptr;
  if (!fmt_) return false;
  fmt_->pb = io_->context();
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // As the demultiplexer opened them, so that the packets come the same.
  if (avformat_open_input(&fmt_, "", format_, nullptr) < 0) {
    fmt_ = nullptr;  // freed by libavformat
    return false;
  }
  if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
  untouched_ = true;
  restart(true);
  return true;
}

void Scout::restart(bool from_start) {
  from_start_ = from_start;
  first_pos_ = last_pos_ = -1;
  places_.begin(fmt_->nb_streams);
  latest_.assign(fmt_->nb_streams, kNoTime);
}

bool Scout::position(const Ask& ask, int attempt) {
  // Shortly before the stream's last time, then further back; at last from the start,
  // which always lies before what the demultiplexer has.
  static constexpr int64_t kBackSeconds[] = {1, 10, 60};
  constexpr int kSeeks = int(std::size(kBackSeconds));
  if (attempt > kSeeks) return false;
  if (!fmt_ && !open()) {
    close();
    failed_ = true;
    return false;
  }
  const int64_t at = ask.last == kNoTime ? 0 : av_rescale_q(ask.last, kUnits, AV_TIME_BASE_Q);
  const int64_t back = attempt < kSeeks ? kBackSeconds[attempt] * AV_TIME_BASE : 0;
  if (attempt < kSeeks && at != AV_NOPTS_VALUE && at >= back) {
    untouched_ = false;
    if (av_seek_frame(fmt_, -1, at - back, AVSEEK_FLAG_BACKWARD) >= 0) {
      restart(false);
      return true;
    }
  }
  // From the start: a reading just opened is there.
  if (!untouched_ && !open()) {
    close();
    failed_ = true;
    return false;
  }
  restart(true);
  return true;
}

Scout::Found Scout::next(const Ask& ask, const std::atomic<bool>& stop, AVPacket** found, PacketPlace* place) {
  *found = nullptr;
  if (stop) return Found::kStopped;
  if (failed_ || ask.stream < 0) return Found::kNone;
  const size_t me = size_t(ask.stream);
  // The reading must start at or before what the demultiplexer has of the stream, read
  // its last packet there itself (a demultiplexer may pass over packets after a seek), and
  // look at nothing of it before that.
  const int64_t need = ask.after.known() ? ask.after.pos : ask.from;
  auto wanted = [&](const PacketPlace& at) {
    return at.known() && at.after(ask.after) && (ask.after.known() || at.pos >= ask.from);
  };
  auto covered = [&] { return from_start_ || (need >= 0 && first_pos_ >= 0 && first_pos_ <= need); };
  // Near enough to read on rather than seek: a stream in bursts is asked for again soon.
  constexpr int64_t kNear = 8 << 20;
  int attempt = 0;
  const bool read_on = fmt_ && covered() && !wanted(places_.last(ask.stream)) && last_pos_ >= need - kNear;
  if (!read_on && !position(ask, attempt)) return Found::kNone;
  if (me >= fmt_->nb_streams) return Found::kNone;
  bool seen = !ask.after.known() || places_.last(ask.stream) == ask.after;
  // No further than kFurthest of the others' time on their lines, those shown only.
  auto line = [&](size_t s) { return s < ask.lines.size() ? ask.lines[s] : kNoTime; };
  Time until = kNoTime;
  if (ask.last != kNoTime && line(me) != kNoTime &&
      (__builtin_add_overflow(ask.last, line(me), &until) || __builtin_add_overflow(until, kFurthest, &until)))
    until = kNoTime;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return Found::kNone;
  Found result = Found::kStopped;
  while (!stop) {
    untouched_ = false;
    if (av_read_frame(fmt_, packet) < 0) {
      result = Found::kNone;
      break;
    }
    if (packet->pos >= 0) {
      if (first_pos_ < 0) first_pos_ = packet->pos;
      last_pos_ = std::max(last_pos_, packet->pos);
    }
    const PacketPlace at = places_.place(packet);
    const int s = packet->stream_index;
    const bool mine = s == ask.stream;
    if ((first_pos_ >= 0 && !covered()) || (mine && wanted(at) && !seen)) {
      // Landed past it: further back.
      av_packet_unref(packet);
      if (!position(ask, ++attempt)) {
        result = Found::kNone;
        break;
      }
      seen = !ask.after.known();
      continue;
    }
    const int64_t first = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    Time start = kNoTime;
    if (s >= 0 && size_t(s) < latest_.size() && first != AV_NOPTS_VALUE) {
      start = av_rescale_q(first, fmt_->streams[s]->time_base, kUnits);
      latest_[size_t(s)] = start;
    }
    if (mine && !at.known()) {
      // A packet of it that cannot be placed: the demultiplexer could not tell its copy.
      result = Found::kNone;
      av_packet_unref(packet);
      break;
    }
    if (mine && wanted(at)) {
      *place = at;
      *found = packet;
      return Found::kPacket;
    }
    seen = seen || (mine && at == ask.after);
    av_packet_unref(packet);
    Time on = 0;
    if (!mine && until != kNoTime && start != kNoTime && line(size_t(s)) != kNoTime &&
        !__builtin_add_overflow(start, line(size_t(s)), &on) && on > until) {
      result = Found::kNone;
      break;
    }
  }
  av_packet_free(&packet);
  return result;
}

Scout::Time Scout::latest_start(int stream) const {
  return stream >= 0 && size_t(stream) < latest_.size() ? latest_[size_t(stream)] : kNoTime;
}

}  // namespace qbx::dshow::av
