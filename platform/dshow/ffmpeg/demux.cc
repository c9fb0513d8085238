#include "platform/dshow/ffmpeg/demux.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/dshow/ffmpeg/av_media_type.h"
#include "platform/dshow/ffmpeg/asf_layout.h"
#include "platform/dshow/ffmpeg/avi_layout.h"
#include "platform/dshow/ffmpeg/time_lines.h"

namespace qbx::dshow::av {
namespace {

constexpr AVRational kUnits = {1, 10000000};
constexpr size_t kQueueBytes = 16 << 20;  // per pin
constexpr size_t kQueuePackets = 512;
// A full queue takes packets again only once a quarter of it is gone: waking the demux
// thread for every packet taken costs two thread switches a packet.
constexpr size_t kRefillPackets = kQueuePackets * 3 / 4;
constexpr size_t kRefillBytes = kQueueBytes * 3 / 4;
// An AVI chunk's header: its code and its size.
constexpr int64_t kChunkHeader = 8;

// A packet's span in file time (100 ns): from its decoding time where the file gives one
// to the end of its latest time; kNoTime where it has none or the time does not fit.
void span_of(const AVPacket* packet, AVRational tb, EndLearner::Time* start, EndLearner::Time* stop) {
  *start = *stop = EndLearner::kNoTime;
  const int64_t first = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  const int64_t latest =
      packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE ? std::max(packet->pts, packet->dts) : first;
  if (first == AV_NOPTS_VALUE) return;
  *start = av_rescale_q(first, tb, kUnits);  // INT64_MIN, no time, when it does not fit
  int64_t until = 0;
  if (!__builtin_add_overflow(latest, std::max<int64_t>(packet->duration, 0), &until))
    *stop = av_rescale_q(until, tb, kUnits);
}

// Moves a packet's times onto its stream's time line; false (unchanged) when they do not fit.
bool shift_packet(AVPacket* packet, int64_t by) {
  int64_t pts = packet->pts, dts = packet->dts;
  if (pts != AV_NOPTS_VALUE && (__builtin_add_overflow(pts, by, &pts) || pts == AV_NOPTS_VALUE)) return false;
  if (dts != AV_NOPTS_VALUE && (__builtin_add_overflow(dts, by, &dts) || dts == AV_NOPTS_VALUE)) return false;
  packet->pts = pts;
  packet->dts = dts;
  return true;
}

}  // namespace

// ---- output pin

DemuxOutputPin::DemuxOutputPin(DemuxFilter* filter, HRESULT* phr, LPCWSTR name, int stream, const CMediaType& mt,
                               bool pcm)
    : CBaseOutputPin("demux output", filter, filter->pin_lock(), phr, name),
      demux_(filter),
      stream_(stream),
      type_(mt),
      pcm_(pcm) {}

DemuxOutputPin::~DemuxOutputPin() {
  request_stop();
  join();
  clear();
}

HRESULT DemuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

HRESULT DemuxOutputPin::CheckMediaType(const CMediaType* mt) {
  if (*mt->Type() != type_.majortype || *mt->Subtype() != type_.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mt->FormatType() != GUID_NULL && *mt->FormatType() != type_.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT DemuxOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

HRESULT DemuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  LONG size = 256 << 10;
  if (type_.majortype == MEDIATYPE_Video && type_.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type_.pbFormat);
    int64_t raw = int64_t(vih->bmiHeader.biWidth) * std::abs(vih->bmiHeader.biHeight) * 3;
    size = LONG(std::clamp<int64_t>(raw, 1 << 20, 64 << 20));
  }
  request->cBuffers = std::max<LONG>(request->cBuffers, 8);
  request->cbBuffer = std::max(request->cbBuffer, size);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

bool DemuxOutputPin::push(AVPacket* packet) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= kQueuePackets || queued_bytes_ >= kQueueBytes) {
    pusher_waits_ = true;
    cv_.wait(lock, [&] {
      return stopping_ || dead_ || ended_ || (queue_.size() <= kRefillPackets && queued_bytes_ <= kRefillBytes);
    });
    pusher_waits_ = false;
  }
  if (stopping_ || dead_ || ended_) {
    av_packet_free(&packet);
    return false;
  }
  queued_bytes_ += size_t(packet->size);
  queue_.push_back({packet});
  const bool wake = taker_waits_;
  lock.unlock();
  if (wake) cv_.notify_all();
  return true;
}

void DemuxOutputPin::push_end() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  queue_.push_back({nullptr});
  cv_.notify_all();
}

void DemuxOutputPin::wait_end_delivered() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return end_delivered_ || stopping_ || dead_; });
}

void DemuxOutputPin::clear() {
  std::lock_guard lock(mutex_);
  for (Item& i : queue_) av_packet_free(&i.packet);
  queue_.clear();
  queued_bytes_ = 0;
}

void DemuxOutputPin::start(REFERENCE_TIME base, REFERENCE_TIME segment_length) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    dead_ = false;
    ended_ = false;
    end_delivered_ = false;
    base_ = base;
    segment_length_ = segment_length;
    first_ = true;
    past_end_ = false;
    need_key_ = type_.majortype == MEDIATYPE_Video;
  }
  thread_ = std::thread([this] { deliver_loop(); });
}

void DemuxOutputPin::request_stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
}

void DemuxOutputPin::join() {
  if (thread_.joinable()) thread_.join();
}

void DemuxOutputPin::deliver_loop() {
  for (;;) {
    AVPacket* packet = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (!stopping_ && queue_.empty()) {
        taker_waits_ = true;
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        taker_waits_ = false;
      }
      if (stopping_) return;
      Item item = queue_.front();
      queue_.pop_front();
      if (!item.packet) {
        lock.unlock();
        DeliverEndOfStream();
        lock.lock();
        end_delivered_ = true;
        cv_.notify_all();
        return;
      }
      packet = item.packet;
      queued_bytes_ -= size_t(packet->size);
      if (pusher_waits_ && queue_.size() <= kRefillPackets && queued_bytes_ <= kRefillBytes) {
        lock.unlock();
        cv_.notify_all();
      }
    }
    HRESULT hr = deliver_packet(packet);
    av_packet_free(&packet);
    if (hr != S_OK) {
      // The segment's end, or downstream said stop (S_FALSE) or failed: take nothing
      // more this segment.
      {
        std::lock_guard lock(mutex_);
        dead_ = true;
        cv_.notify_all();
      }
      if (past_end_) DeliverEndOfStream();
      return;
    }
  }
}

HRESULT DemuxOutputPin::deliver_packet(AVPacket* packet) {
  if (need_key_) {
    // A seek lands where it can; a decoder needs a key frame to start from.
    if (!(packet->flags & AV_PKT_FLAG_KEY)) return S_OK;
    need_key_ = false;
  }
  const uint8_t* data = packet->data;
  int size = packet->size;
  int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  bool timed = ts != AV_NOPTS_VALUE;
  REFERENCE_TIME start = 0, stop = 0;
  if (timed) {
    start = av_rescale_q(ts, time_base_, kUnits) - base_;
    REFERENCE_TIME length = packet->duration > 0 ? av_rescale_q(packet->duration, time_base_, kUnits) : 0;
    if (pcm_ && type_.cbFormat >= sizeof(WAVEFORMATEX) - 2) {
      WAVEFORMATEX wfx{};
      std::memcpy(&wfx, type_.pbFormat, std::min<size_t>(type_.cbFormat, sizeof wfx));
      if (wfx.nSamplesPerSec && wfx.nBlockAlign) {
        length = REFERENCE_TIME(size / wfx.nBlockAlign) * 10000000 / wfx.nSamplesPerSec;
        if (start < 0) {
          // PCM is cut at the new position: no preroll.
          int64_t skip_blocks = (-start * wfx.nSamplesPerSec + 9999999) / 10000000;
          int64_t skip = skip_blocks * wfx.nBlockAlign;
          if (skip >= size) return S_OK;
          data += skip;
          size -= int(skip);
          start += skip_blocks * 10000000 / wfx.nSamplesPerSec;
          length = REFERENCE_TIME(size / wfx.nBlockAlign) * 10000000 / wfx.nSamplesPerSec;
        }
      }
    }
    stop = start + std::max<REFERENCE_TIME>(length, 1);
    if (segment_length_ > 0 && start >= segment_length_) {
      past_end_ = true;
      return S_FALSE;
    }
  }
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* out = nullptr;
  sample->GetPointer(&out);
  if (size > sample->GetSize()) {
    // Larger than any buffer of this pin: the packet is dropped, the stream goes on.
    sample->Release();
    return S_OK;
  }
  std::memcpy(out, data, size_t(size));
  sample->SetActualDataLength(size);
  sample->SetTime(timed ? &start : nullptr, timed ? &stop : nullptr);
  sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) || pcm_ ? TRUE : FALSE);
  sample->SetDiscontinuity(first_ ? TRUE : FALSE);
  sample->SetPreroll(FALSE);
  first_ = false;
  hr = Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT DemuxOutputPin::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                  AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}
HRESULT DemuxOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = demux_->duration();
  return S_OK;
}
HRESULT DemuxOutputPin::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  *stop = demux_->stop_position();
  return S_OK;
}
HRESULT DemuxOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = demux_->start_position();
  return S_OK;
}
HRESULT DemuxOutputPin::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  // Every pin of the filter is asked; the first connected one acts for all.
  if (!demux_->is_master(this)) return S_OK;
  return demux_->set_positions(current, current_flags, stop, stop_flags);
}
HRESULT DemuxOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = demux_->start_position();
  if (stop) *stop = demux_->stop_position();
  return S_OK;
}
HRESULT DemuxOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = demux_->duration();
  return S_OK;
}
HRESULT DemuxOutputPin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }
HRESULT DemuxOutputPin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}
HRESULT DemuxOutputPin::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- filter

DemuxFilter::DemuxFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid)
    : CBaseFilter(name, unk, &filter_lock_, clsid) {}

DemuxFilter::~DemuxFilter() {
  stop_streaming();
  close();
  for (DemuxOutputPin* p : retired_) delete p;
}

int DemuxFilter::GetPinCount() {
  CAutoLock lock(&filter_lock_);
  return int(pins_.size()) + (input_pin() ? 1 : 0);
}

CBasePin* DemuxFilter::GetPin(int n) {
  CAutoLock lock(&filter_lock_);
  if (CBasePin* in = input_pin()) {
    if (n == 0) return in;
    --n;
  }
  return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)] : nullptr;
}

HRESULT DemuxFilter::open_stream(std::unique_ptr<ByteSource> source, const char* format, bool asf_pin_names) {
  CAutoLock lock(&filter_lock_);
  streamed_ = true;
  HRESULT hr = open(std::move(source), format, asf_pin_names);
  if (FAILED(hr)) streamed_ = false;
  return hr;
}

HRESULT DemuxFilter::open(std::unique_ptr<ByteSource> source, const char* format, bool asf_pin_names) {
  CAutoLock lock(&filter_lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  const bool streamed = streamed_;
  close();
  streamed_ = streamed;
  source_ = std::move(source);
  io_ = std::make_unique<ByteIo>(*source_, !streamed_);
  fmt_ = io_->context() ? avformat_alloc_context() : nullptr;
  if (!fmt_) {
    close();
    return E_OUTOFMEMORY;
  }
  fmt_->pb = io_->context();
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* forced = format ? av_find_input_format(format) : nullptr;
  if (avformat_open_input(&fmt_, "", forced, nullptr) < 0) {
    fmt_ = nullptr;  // freed by libavformat
    close();
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (avformat_find_stream_info(fmt_, nullptr) < 0) {
    close();
    return VFW_E_INVALID_FILE_FORMAT;
  }
  file_start_ = fmt_->start_time != AV_NOPTS_VALUE ? av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, kUnits) : 0;
  duration_ = fmt_->duration > 0 ? av_rescale_q(fmt_->duration, AV_TIME_BASE_Q, kUnits) : 0;
  // An ASF file cut short: libavformat knows no length, its header does. Its data ends
  // before that; reaching the end of the data ends every stream, and the position then
  // stands at this length at once, as for an AVI cut short.
  if (duration_ == 0 && !streamed_ && std::strncmp(fmt_->iformat->name, "asf", 3) == 0)
    duration_ = std::max<int64_t>(read_asf_duration(*source_), 0);
  at_start_ = true;
  start_ = 0;
  stop_ = duration_;
  by_stream_.assign(fmt_->nb_streams, nullptr);
  learn_stream_ends();
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    AVStream* st = fmt_->streams[i];
    CMediaType mt;
    AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    if (!media_type_of_stream(st->codecpar, rate, &mt)) continue;
    const AVCodecDescriptor* d = avcodec_descriptor_get(st->codecpar->codec_id);
    bool pcm = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && d && std::string(d->name).rfind("pcm_", 0) == 0;
    std::string name;
    if (asf_pin_names)
      name = (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "Raw Video " : "Raw Audio ") + std::to_string(i);
    else
      name = (i < 10 ? "Stream 0" : "Stream ") + std::to_string(i);
    std::u16string wname = base::utf8_to_utf16(name);
    HRESULT hr = S_OK;
    auto* pin = new DemuxOutputPin(this, &hr, reinterpret_cast<LPCWSTR>(wname.c_str()), int(i), mt, pcm);
    pin->time_base_ = st->time_base;
    pins_.push_back(pin);
    by_stream_[i] = pin;
  }
  IncrementPinVersion();
  if (pins_.empty()) {
    close();
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (!streamed_) scout_ = std::make_unique<Scout>(*source_, fmt_->iformat);
  return S_OK;
}

// An AVI's index lists every chunk of every stream: a stream's last chunk is its last
// data, wherever the other streams go on. That holds only for an index read from the file
// that covers the data (libavformat also indexes the chunks it reads while probing, and a
// file cut short or an index cut short lists only part): its last entry must end the
// data, and a picture stream's count must agree with the header. Its end time is taken
// from the header only where the header's length and the index agree; otherwise it is
// learnt when the chunk is read. Other streams end as learnt from the stream.
void DemuxFilter::learn_stream_ends() {
  ends_.assign(fmt_->nb_streams, StreamEnd{});
  if (std::strcmp(fmt_->iformat->name, "avi") != 0 || streamed_) return;
  const AviLayout layout = read_avi_layout(*source_);
  if (!layout.has_idx1 || layout.movi_end < 0) return;
  std::vector<const AVIndexEntry*> lasts(fmt_->nb_streams, nullptr);
  int64_t data_end = 0;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    AVStream* st = fmt_->streams[i];
    const int count = avformat_index_get_entries_count(st);
    const AVIndexEntry* last = nullptr;
    for (int k = 0; k < count; ++k) {
      const AVIndexEntry* e = avformat_index_get_entry(st, k);
      if (e && e->size > 0 && (!last || e->pos > last->pos)) last = e;
    }
    if (!last) continue;
    lasts[i] = last;
    data_end = std::max(data_end, last->pos + kChunkHeader + last->size);
  }
  // The padding byte of the last chunk may close the list.
  if (data_end == 0 || data_end > layout.movi_end + 1 || !only_padding_between(*source_, data_end, layout.movi_end))
    return;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    const AVStream* st = fmt_->streams[i];
    const AVIndexEntry* last = lasts[i];
    if (!last) continue;
    // The file's own numbers: sums that do not fit say nothing.
    const int64_t begin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    int64_t end = 0, after_last = 0;
    const bool agrees = st->duration > 0 && st->duration != AV_NOPTS_VALUE &&
                        !__builtin_add_overflow(begin, st->duration, &end) &&
                        !__builtin_add_overflow(last->timestamp, int64_t{1}, &after_last) && after_last == end;
    // A picture is a chunk: an index that lists fewer than the header counts lists part.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !agrees) continue;
    ends_[i].last_pos = last->pos;
    if (agrees) ends_[i].end = av_rescale_q(end, st->time_base, kUnits);
  }
}

void DemuxFilter::note_packet(const AVPacket* packet, EndLearner& learner) {
  const int s = packet->stream_index;
  for (size_t t = 0; t < ends_.size(); ++t) {
    if (int(t) == s || !ends_[t].in_last) continue;
    ends_[t].in_last = false;
    learner.ended(int(t));
  }
  if (s < 0 || size_t(s) >= ends_.size() || ends_[size_t(s)].last_pos < 0 || packet->pos < ends_[size_t(s)].last_pos)
    return;
  StreamEnd& e = ends_[size_t(s)];
  e.in_last = true;
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  int64_t until = 0;
  if (ts != AV_NOPTS_VALUE && !__builtin_add_overflow(ts, std::max<int64_t>(packet->duration, 0), &until))
    e.end = std::max(e.end, av_rescale_q(until, fmt_->streams[s]->time_base, kUnits));
}

void DemuxFilter::end_learnt(int stream, REFERENCE_TIME end) {
  if (stream < 0 || size_t(stream) >= ends_.size()) return;
  StreamEnd& e = ends_[size_t(stream)];
  if (e.end < 0) {
    e.end = end;
    e.learnt = true;
  }
  end_pin(stream);
}

void DemuxFilter::end_pin(int stream) {
  DemuxOutputPin* pin = by_stream_[size_t(stream)];
  if (!pin || !pin->IsConnected()) return;
  pin->push_end();
  // What the other pins take next lies past this end: downstream sees the end first.
  pin->wait_end_delivered();
}

void DemuxFilter::close() {
  CAutoLock lock(&filter_lock_);
  for (DemuxOutputPin* p : pins_) {
    if (IPin* peer = p->GetConnected()) {
      peer->Disconnect();
      p->Disconnect();
    }
    retired_.push_back(p);
  }
  if (!pins_.empty()) IncrementPinVersion();
  pins_.clear();
  by_stream_.clear();
  ends_.clear();
  scout_.reset();
  if (fmt_) avformat_close_input(&fmt_);
  io_.reset();
  source_.reset();
  duration_ = start_ = stop_ = 0;
}

bool DemuxFilter::is_master(DemuxOutputPin* pin) {
  CAutoLock lock(&filter_lock_);
  for (DemuxOutputPin* p : pins_)
    if (p->IsConnected()) return p == pin;
  return false;
}

HRESULT DemuxFilter::set_positions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  CAutoLock lock(&filter_lock_);
  REFERENCE_TIME start = start_, end = stop_;
  DWORD cur_bits = current_flags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_bits = stop_flags & AM_SEEKING_PositioningBitsMask;
  if (cur_bits) {
    if (!current) return E_POINTER;
    start = cur_bits == AM_SEEKING_RelativePositioning ? start_ + *current : *current;
  }
  if (stop_bits) {
    if (!stop) return E_POINTER;
    end = stop_bits == AM_SEEKING_RelativePositioning ? stop_ + *stop : *stop;
  }
  start = std::clamp<REFERENCE_TIME>(start, 0, duration_);
  end = std::clamp<REFERENCE_TIME>(end, 0, duration_);
  if ((current_flags & AM_SEEKING_ReturnTime) && current) *current = start;
  if ((stop_flags & AM_SEEKING_ReturnTime) && stop) *stop = end;
  stop_ = end;
  if (!cur_bits) return S_OK;
  if (streaming_) {
    // A flush releases every downstream wait; then the threads start anew at the position.
    for (DemuxOutputPin* p : pins_)
      if (p->IsConnected()) p->DeliverBeginFlush();
    stop_streaming();
    for (DemuxOutputPin* p : pins_)
      if (p->IsConnected()) p->DeliverEndFlush();
    start_ = start;
    start_streaming();
  } else {
    start_ = start;
  }
  return S_OK;
}

HRESULT DemuxFilter::Pause() {
  CAutoLock lock(&filter_lock_);
  bool was_stopped = IsStopped();
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && was_stopped && fmt_) start_streaming();
  return hr;
}

HRESULT DemuxFilter::Stop() {
  CAutoLock lock(&filter_lock_);
  // Decommitting the allocators first frees a thread waiting for a buffer.
  HRESULT hr = CBaseFilter::Stop();
  stop_streaming();
  return hr;
}

void DemuxFilter::start_streaming() {
  if (streaming_ || !fmt_) return;
  int64_t target = av_rescale_q(start_ + file_start_, kUnits, AV_TIME_BASE_Q);
  if (streamed_) {
    // A live stream plays from where it is.
  } else if (start_ == 0 && at_start_ && std::strcmp(fmt_->iformat->name, "avi") != 0) {
    // Freshly opened: libavformat hands out what it read while probing first. A seek to
    // the start would land on the first key frame's index entry, after any packet of
    // another stream before it (an AVI's index lists every chunk: its seek lands on the
    // first).
  } else if (av_seek_frame(fmt_, -1, target, AVSEEK_FLAG_BACKWARD) < 0 && start_ == 0) {
    // No index: the beginning is the start of the data.
    avformat_seek_file(fmt_, -1, INT64_MIN, target, INT64_MAX, AVSEEK_FLAG_BYTE);
  }
  at_start_ = false;
  stopping_ = false;
  if (scout_) scout_->begin();
  const REFERENCE_TIME from = file_start_ + start_;
  watched_.assign(ends_.size(), false);
  for (DemuxOutputPin* p : pins_) {
    if (!p->IsConnected()) continue;
    p->clear();
    p->DeliverNewSegment(start_, stop_, 1.0);
    // A stop short of the end bounds the segment; otherwise every packet goes.
    p->start(from, stop_ < duration_ && stop_ > start_ ? stop_ - start_ : 0);
    StreamEnd& e = ends_[size_t(p->stream())];
    if (e.learnt && from < e.end) {
      // Played again from before it: learnt anew.
      e.end = -1;
      e.learnt = false;
    }
    // Played from beyond its end, the stream has nothing to give.
    if (e.end >= 0 && from >= e.end)
      p->push_end();
    else
      watched_[size_t(p->stream())] = true;
  }
  // From the start of the data a stream is watched from its first packet: one may begin
  // late. A live stream starts wherever it is.
  learn_from_ = streamed_ || start_ == 0 ? EndLearner::kNoTime : from;
  for (StreamEnd& e : ends_) e.in_last = false;
  streaming_ = true;
  demux_ = std::thread([this] { demux_loop(); });
}

void DemuxFilter::stop_streaming() {
  if (!streaming_) return;
  stopping_ = true;
  for (DemuxOutputPin* p : pins_) p->request_stop();
  if (streamed_ && source_) source_->interrupt();
  if (demux_.joinable()) demux_.join();
  for (DemuxOutputPin* p : pins_) {
    p->join();
    p->clear();
  }
  streaming_ = false;
}

void DemuxFilter::demux_loop() {
  EndLearner learner([this](AVPacket* item) { by_stream_[size_t(item->stream_index)]->push(item); },
                     [this, &learner](int stream) { end_learnt(stream, learner.learnt_end(stream)); });
  learner.begin(watched_, learn_from_);
  const size_t streams = fmt_->nb_streams;
  TimeLines lines;
  lines.begin(streams);
  // Each stream's time line against its stamps: in 100 ns, and in its own time base.
  std::vector<TimeLines::Time> offsets(streams, 0);
  std::vector<int64_t> shifts(streams, 0);
  // Each stream's last time gone on, on its stamps (none yet: the segment's start).
  std::vector<Scout::Time> last_time(streams, file_start_ + start_);
  // Puts a packet on its stream's time line (`there`: where the others were beside it) and
  // gives its span there.
  auto on_line = [&](AVPacket* packet, int s, TimeLines::Time there, EndLearner::Time* start,
                     EndLearner::Time* stop) {
    const AVRational tb = fmt_->streams[s]->time_base;
    span_of(packet, tb, start, stop);
    if (*start != EndLearner::kNoTime) last_time[size_t(s)] = *start;
    const TimeLines::Time offset = lines.place(s, *start, *stop, there);
    if (offset != offsets[size_t(s)]) {
      offsets[size_t(s)] = offset;
      shifts[size_t(s)] = av_rescale_q(offset, kUnits, tb);
    }
    if (shifts[size_t(s)] && shift_packet(packet, shifts[size_t(s)])) span_of(packet, tb, start, stop);
  };
  // Where each stream's packets are in the data: its last one gone on, read or read ahead;
  // and those read ahead, whose own copies the reading here drops when it comes to them.
  PlaceCounter places;
  places.begin(streams);
  std::vector<PacketPlace> have(streams);
  std::vector<std::deque<PacketPlace>> ahead(streams);
  int64_t first_pos = -1;  // where this segment's reading began
  using Ahead = EndLearner::Ahead;
  learner.set_look_ahead([&](int s, AVPacket** found, EndLearner::Time* start, EndLearner::Time* stop) {
    if (!scout_ || s < 0 || size_t(s) >= streams) return Ahead::kEnded;
    Scout::Ask ask;
    ask.stream = s;
    ask.after = have[size_t(s)];
    ask.from = first_pos;
    ask.last = last_time[size_t(s)];
    ask.lines.assign(streams, Scout::kNoTime);
    for (size_t j = 0; j < streams; ++j)
      if (by_stream_[j] && by_stream_[j]->IsConnected()) ask.lines[j] = offsets[j];
    PacketPlace at;
    AVPacket* packet = nullptr;
    switch (scout_->next(ask, stopping_, &packet, &at)) {
      case Scout::Found::kStopped: return Ahead::kUnknown;
      case Scout::Found::kNone: return Ahead::kEnded;
      case Scout::Found::kPacket: break;
    }
    // Where the streams that go on were beside it in the data.
    TimeLines::Time there = TimeLines::kNoTime;
    for (size_t j = 0; j < streams; ++j) {
      const Scout::Time latest = scout_->latest_start(int(j));
      TimeLines::Time on = 0;
      if (int(j) != s && ask.lines[j] != Scout::kNoTime && latest != Scout::kNoTime &&
          !__builtin_add_overflow(latest, ask.lines[j], &on))
        there = std::max(there, on);
    }
    on_line(packet, s, there, start, stop);
    ahead[size_t(s)].push_back(at);
    have[size_t(s)] = at;
    *found = packet;
    return Ahead::kFound;
  });
  AVPacket* packet = av_packet_alloc();
  bool failed = false;
  while (!stopping_ && packet) {
    int r = av_read_frame(fmt_, packet);
    if (r < 0) {
      // The end of the data ends the stream; a read error or broken data aborts it.
      const int io_error = fmt_->pb ? fmt_->pb->error : 0;
      failed = (io_error < 0 && io_error != AVERROR_EOF) || (r != AVERROR_EOF && !avio_feof(fmt_->pb));
      break;
    }
    note_packet(packet, learner);
    const int s = packet->stream_index;
    DemuxOutputPin* pin = s >= 0 && size_t(s) < by_stream_.size() ? by_stream_[size_t(s)] : nullptr;
    if (!pin || !pin->IsConnected()) {
      av_packet_unref(packet);
      continue;
    }
    const PacketPlace at = places.place(packet);
    if (first_pos < 0) first_pos = packet->pos;
    std::deque<PacketPlace>& early = ahead[size_t(s)];
    bool had = false;
    while (at.known() && !early.empty() && !early.front().after(at)) {
      had = had || early.front() == at;
      early.pop_front();
    }
    if (had) {
      av_packet_unref(packet);
      continue;
    }
    if (at.after(have[size_t(s)])) have[size_t(s)] = at;
    // The packet's span in file time: decoding order where the file gives it.
    EndLearner::Time start = EndLearner::kNoTime, stop = EndLearner::kNoTime;
    on_line(packet, s, lines.there(s), &start, &stop);
    AVPacket* item = av_packet_alloc();
    if (!item) break;
    av_packet_move_ref(item, packet);
    learner.take(item, s, start, stop);
  }
  av_packet_free(&packet);
  if (stopping_) return;
  if (failed) NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
  learner.finish();
  for (DemuxOutputPin* p : pins_)
    if (p->IsConnected()) p->push_end();
}

}  // namespace qbx::dshow::av
