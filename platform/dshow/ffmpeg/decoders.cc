/*
 * Decodes compressed DirectShow streams with libavcodec inside transform filters. DecoderBase
 * opens a codec from the input type at StartStreaming, copies each input sample into a packet in
 * Receive and passes every frame the codec has ready to deliver_frame, which VideoDecoder and
 * AudioDecoder supply; EndOfStream drains the codec, and flushes and new segments call
 * reset_times. Video leaves as YV12, RGB32 or RGB24 of the input's size, copied or converted by
 * swscale, or handed downstream in place when the codec decoded into a pooled buffer already laid
 * out as YV12. Audio leaves as 16-bit PCM of at most two channels through swresample, split over
 * as many buffers as it needs.
 */
#include "platform/dshow/ffmpeg/decoders.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "platform/dshow/ffmpeg/av_log.h"

namespace qbx::dshow::av {
namespace {

// Timestamps stay in REFERENCE_TIME's 100 ns units: this is the codec's packet time base, so a
// sample's start passes into pts and back out as the frame's timestamp without rescaling.
constexpr AVRational kUnits = {1, 10000000};
constexpr uint32_t kYV12 = 0x32315659;  // 'YV12'

struct OutputLayout {
  GUID subtype;
  WORD bits;
  DWORD compression;
  AVPixelFormat pixfmt;
};
// The output subtypes in the order GetMediaType offers them, each with the bit count and
// compression for its bitmap header and the pixel format the picture is converted into.
const OutputLayout kVideoOutputs[] = {
    {MEDIASUBTYPE_YV12, 12, kYV12, AV_PIX_FMT_YUV420P},
    {MEDIASUBTYPE_RGB32, 32, BI_RGB, AV_PIX_FMT_BGRA},
    {MEDIASUBTYPE_RGB24, 24, BI_RGB, AV_PIX_FMT_BGR24},
};

// Null for a subtype not in the table, which CheckTransform refuses and the delivery paths report
// as E_UNEXPECTED.
const OutputLayout* layout_of(const GUID& subtype) {
  for (const OutputLayout& l : kVideoOutputs)
    if (l.subtype == subtype) return &l;
  return nullptr;
}

// Bytes of one picture: for YV12 a full Y plane and two chroma planes of half width and height
// rounded up, so 5x3 gives 15 + 2*3*2 = 27; for RGB rows padded to 4 bytes, so RGB24 of width 5
// takes WIDTHBYTES(120) = 16 bytes a row and 48 for three rows.
DWORD image_size(const OutputLayout& l, LONG width, LONG height) {
  if (l.pixfmt == AV_PIX_FMT_YUV420P) {
    DWORD cw = DWORD(width + 1) / 2, ch = DWORD(height + 1) / 2;
    return DWORD(width) * DWORD(height) + 2 * cw * ch;
  }
  return WIDTHBYTES(DWORD(width) * l.bits) * DWORD(height);
}

// The full-range (JPEG) formats are deprecated: swscale warns for each, so they are
// given as their plain format with the range told apart. True for one of them.
bool plain_of_full_range(AVPixelFormat* format) {
  switch (*format) {
    case AV_PIX_FMT_YUVJ420P: *format = AV_PIX_FMT_YUV420P; return true;
    case AV_PIX_FMT_YUVJ422P: *format = AV_PIX_FMT_YUV422P; return true;
    case AV_PIX_FMT_YUVJ444P: *format = AV_PIX_FMT_YUV444P; return true;
    case AV_PIX_FMT_YUVJ440P: *format = AV_PIX_FMT_YUV440P; return true;
    case AV_PIX_FMT_YUVJ411P: *format = AV_PIX_FMT_YUV411P; return true;
    default: return false;
  }
}

// YV12 pictures of odd sizes have no agreed chroma layout (half width rounded up or
// down); those go out as RGB.
bool yv12_fits(LONG width, LONG height) { return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0; }

// The bitmap header of a VideoInfo or VideoInfo2 block, only when the block is present and at
// least as long as its header; null otherwise.
const BITMAPINFOHEADER* bitmap_of(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

// The alignment libavcodec's own buffers keep for every plane start and line.
constexpr int kPlaneAlign = 64;
// What libavcodec's own buffers leave after a plane for reads past its end.
constexpr int kPlaneTail = 16 + kPlaneAlign;
// Decoded pictures downstream may hold in place at once.
constexpr int kMaxInPlace = 8;

// A decoded picture handed on in place: the sample keeps the frame, whose one buffer lies
// as YV12 (Y, V, U, unpadded), and lets it go at its last release. Its data is read only:
// the decoder may still predict later pictures from it.
class FrameSample : public CMediaSample {
 public:
  // The sample's data is the frame's first plane, so the Y, V and U planes must lie back to back
  // in that one buffer. Each live sample counts itself in the shared counter, which the decoder
  // reads to cap pictures held downstream; sharing the counter keeps it valid even when a sample
  // outlives the decoder.
  FrameSample(AVFrame* frame, LONG size, std::shared_ptr<std::atomic<int>> count)
      : CMediaSample("frame sample", nullptr, nullptr, frame->data[0], size), frame_(frame), count_(std::move(count)) {
    ++*count_;
  }
  // Freeing the clone drops its reference on the pool buffer, so the buffer returns to the pool
  // once the codec has let go of it too.
  ~FrameSample() override {
    av_frame_free(&frame_);
    --*count_;
  }
  // The sample was made with no allocator to go back to, so it deletes itself when its last
  // reference goes.
  ULONG Release() override {
    LONG left = --m_cRef;
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  // A clone owned by this sample, holding its own reference to the decoded buffer.
  AVFrame* frame_;
  std::shared_ptr<std::atomic<int>> count_;
};

}  // namespace

// ---- shared

DecoderBase::~DecoderBase() {
  // The codec goes first, then the packet and frame it was fed from and decoded into.
  free_codec();
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

// False when the input pin is missing, not connected, or carries a type libavcodec does not
// decode.
bool DecoderBase::input_format(StreamFormat* f) {
  return m_pInput && m_pInput->IsConnected() && stream_format_of_type(m_pInput->CurrentMediaType(), f);
}

// Each start builds a fresh codec context from the current input type, while the packet and frame
// are kept from earlier starts. prepare sees the codec chosen at allocation and may install a
// buffer callback before avcodec_open2; a codec that fails to open leaves no context, so Receive
// then answers VFW_E_WRONG_STATE.
HRESULT DecoderBase::StartStreaming() {
  StreamFormat f;
  if (!input_format(&f)) return VFW_E_NOT_CONNECTED;
  const AVCodec* codec = avcodec_find_decoder(f.codec);
  if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
  free_codec();
  ctx_ = avcodec_alloc_context3(codec);
  if (!packet_) packet_ = av_packet_alloc();
  if (!frame_) frame_ = av_frame_alloc();
  if (!ctx_ || !packet_ || !frame_) return E_OUTOFMEMORY;
  fill_codec_parameters(f, ctx_);
  format_ = f;
  ctx_->pkt_timebase = kUnits;
  // Zero lets libavcodec choose the number of threads.
  ctx_->thread_count = 0;
  prepare(ctx_);
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    free_codec();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  reset_times();
  return S_OK;
}

HRESULT DecoderBase::StopStreaming() {
  free_codec();
  return S_OK;
}

// avcodec_free_context leaves ctx_ null, so this may run any number of times, as StartStreaming,
// StopStreaming and the destructor do.
void DecoderBase::free_codec() {
  if (ctx_) forget_av_log_context(ctx_);
  avcodec_free_context(&ctx_);
}

// Takes frames until the codec wants more input (EAGAIN) or has nothing left after draining (EOF);
// any other error also ends the round with S_OK. frame_ is unreferenced after each delivery so it
// can be reused, and a delivery result other than S_OK, such as downstream refusing more samples,
// stops at once and is returned.
HRESULT DecoderBase::drain_frames() {
  for (;;) {
    int r = avcodec_receive_frame(ctx_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return S_OK;  // a broken frame is skipped; the stream goes on
    HRESULT hr = deliver_frame(frame_);
    av_frame_unref(frame_);
    if (hr != S_OK) return hr;
  }
}

// The sample's bytes are copied into a packet of libavcodec's own, which carries the padding
// decoders may read past the end. Empty samples are skipped. A sample without a time gets no pts,
// and its frame then follows the one before; dts is left unknown for the codec to work out.
HRESULT DecoderBase::Receive(IMediaSample* sample) {
  if (!ctx_) return VFW_E_WRONG_STATE;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (av_new_packet(packet_, length) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, size_t(length));
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT t = sample->GetTime(&start, &stop);
  packet_->pts = SUCCEEDED(t) ? start : AV_NOPTS_VALUE;
  packet_->dts = AV_NOPTS_VALUE;
  if (sample->IsSyncPoint() == S_OK) packet_->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(ctx_, packet_);
  // The codec holds output that must be taken before it accepts more input; after draining, the
  // same packet is sent again and that result is not checked.
  if (r == AVERROR(EAGAIN)) {
    // Take what is ready, then the packet.
    HRESULT hr = drain_frames();
    if (hr != S_OK) {
      av_packet_unref(packet_);
      return hr;
    }
    avcodec_send_packet(ctx_, packet_);
  }
  // Unreferencing frees the packet's data so the next av_new_packet starts from an empty packet.
  av_packet_unref(packet_);
  return drain_frames();
}

// Under the receive lock so draining does not run alongside Receive. The null packet puts the
// codec into draining, and the flush afterwards takes it out again so it accepts packets after a
// later seek.
HRESULT DecoderBase::EndOfStream() {
  CAutoLock lock(&m_csReceive);
  if (ctx_) {
    avcodec_send_packet(ctx_, nullptr);
    drain_frames();
    avcodec_flush_buffers(ctx_);
  }
  return CTransformFilter::EndOfStream();
}

// Frames held inside the codec from before the flush are dropped so none come out after it; the
// lock is released before the base class passes the flush on.
HRESULT DecoderBase::EndFlush() {
  {
    CAutoLock lock(&m_csReceive);
    if (ctx_) avcodec_flush_buffers(ctx_);
    reset_times();
  }
  return CTransformFilter::EndFlush();
}

// Times restart with each segment, so the running time given to frames without their own timestamp
// starts again.
HRESULT DecoderBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    CAutoLock lock(&m_csReceive);
    reset_times();
  }
  return CTransformFilter::NewSegment(start, stop, rate);
}

// ---- video

VideoDecoder::VideoDecoder(LPUNKNOWN unk, REFCLSID clsid, LPCTSTR name) : DecoderBase(name, unk, clsid) {}

VideoDecoder::~VideoDecoder() {
  free_scaler();
  av_buffer_pool_uninit(&packed_pool_);  // buffers still downstream go with their samples
}

CUnknown* VideoDecoder::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new VideoDecoder(unk, CLSID_QbxVideoDecoder, "Video Decoder");
}

// Any video type that stream_format_of_type reads; whether the codec actually opens is known only
// at StartStreaming.
HRESULT VideoDecoder::CheckInputType(const CMediaType* mt) {
  StreamFormat f;
  return stream_format_of_type(*mt, &f) && f.video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output must be one of the table's subtypes with exactly the input's width and height, since
// pictures are never scaled; the height is compared as absolute so both bottom-up and top-down RGB
// are accepted. YV12 is refused for odd sizes.
HRESULT VideoDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
  StreamFormat f;
  if (!stream_format_of_type(*in, &f) || !f.video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*out->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const OutputLayout* l = layout_of(*out->Subtype());
  const BITMAPINFOHEADER* bi = bitmap_of(*out);
  if (!l || !bi) return VFW_E_TYPE_NOT_ACCEPTED;
  if (bi->biWidth != f.width || std::abs(bi->biHeight) != f.height) return VFW_E_TYPE_NOT_ACCEPTED;
  if (l->pixfmt == AV_PIX_FMT_YUV420P && !yv12_fits(f.width, f.height)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Position 0 is YV12 when both sides are even; otherwise every position moves one on, so for
// 641x480 position 0 is RGB32, 1 is RGB24 and 2 has no more items.
HRESULT VideoDecoder::GetMediaType(int position, CMediaType* mt) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  StreamFormat f;
  if (!stream_format_of_type(m_pInput->CurrentMediaType(), &f)) return E_UNEXPECTED;
  // YV12 first where it fits: no conversion for the usual 4:2:0 codecs.
  if (!yv12_fits(f.width, f.height)) ++position;
  if (position >= int(std::size(kVideoOutputs))) return VFW_S_NO_MORE_ITEMS;
  const OutputLayout& l = kVideoOutputs[position];
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = f.time_per_frame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = f.width;
  vih->bmiHeader.biHeight = f.height;  // RGB bottom-up
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = l.bits;
  vih->bmiHeader.biCompression = l.compression;
  vih->bmiHeader.biSizeImage = image_size(l, f.width, f.height);
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&l.subtype);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(vih->bmiHeader.biSizeImage);
  return S_OK;
}

// At least two buffers, each holding one whole picture of the connected output type; an allocator
// that grants smaller buffers fails the connection.
HRESULT VideoDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const BITMAPINFOHEADER* bi = bitmap_of(m_pOutput->CurrentMediaType());
  const OutputLayout* l = layout_of(*m_pOutput->CurrentMediaType().Subtype());
  if (!bi || !l) return E_UNEXPECTED;
  LONG size = LONG(image_size(*l, bi->biWidth, std::abs(bi->biHeight)));
  request->cBuffers = std::max<LONG>(request->cBuffers, 2);
  request->cbBuffer = std::max(request->cbBuffer, size);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

// The pool is released only after the codec, whose threads may still be taking buffers from it;
// buffers already downstream keep the pool alive until their samples are released.
HRESULT VideoDecoder::StopStreaming() {
  free_scaler();
  HRESULT hr = DecoderBase::StopStreaming();  // the codec's threads end first
  av_buffer_pool_uninit(&packed_pool_);
  return hr;
}

// Runs on every start: the previous pool is dropped and the packed size set to zero, which keeps
// delivery in place off unless the rest of this succeeds. It needs a YV12 output of even size and
// a codec that decodes into buffers it is given. Each pool buffer holds one picture plus
// kPlaneTail, so 640x480 takes 460800 + 80 bytes.
void VideoDecoder::prepare(AVCodecContext* ctx) {
  av_buffer_pool_uninit(&packed_pool_);
  packed_width_ = packed_height_ = 0;
  const CMediaType& out_type = m_pOutput->CurrentMediaType();
  const BITMAPINFOHEADER* bi = bitmap_of(out_type);
  const OutputLayout* l = layout_of(*out_type.Subtype());
  // Only a codec that takes buffers of ours (DR1) decodes into them.
  if (!bi || !l || l->pixfmt != AV_PIX_FMT_YUV420P || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  const int width = bi->biWidth, height = std::abs(bi->biHeight);
  if (!yv12_fits(width, height)) return;
  packed_pool_ = av_buffer_pool_init(size_t(image_size(*l, width, height)) + kPlaneTail, nullptr);
  if (!packed_pool_) return;
  packed_width_ = width;
  packed_height_ = height;
  // The static callback finds this decoder again through opaque.
  ctx->opaque = this;
  ctx->get_buffer2 = &VideoDecoder::get_buffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Older libavcodec asks to be told that the callback may run on its frame threads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

// The YV12 layout of the output serves as the codec's picture only where the codec needs
// no lines or columns beyond the picture and every plane keeps libavcodec's alignment.
bool VideoDecoder::packed_fits(AVCodecContext* ctx, const AVFrame* frame) const {
  // Only when avcodec_align_dimensions2 leaves the size as it is and each plane's line is a
  // multiple of the codec's line alignment and of kPlaneAlign, with each plane's size a multiple
  // too so the next plane starts aligned. 1280x720 passes (chroma lines of 640, planes of 921600
  // and 230400 bytes, all multiples of 64); 720x576 fails on its 360-byte chroma lines and decodes
  // into libavcodec's default buffers.
  if (!packed_pool_ || frame->format != AV_PIX_FMT_YUV420P || frame->width != packed_width_ ||
      frame->height != packed_height_)
    return false;
  int width = frame->width, height = frame->height;
  int line_align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(ctx, &width, &height, line_align);
  if (width != frame->width || height != frame->height) return false;
  const int cw = width / 2, ch = height / 2;
  for (int i = 0; i < 3; ++i) {
    const int line = i ? cw : width;
    if (line_align[i] > 0 && line % line_align[i]) return false;
  }
  return width % kPlaneAlign == 0 && cw % kPlaneAlign == 0 && int64_t(width) * height % kPlaneAlign == 0 &&
         int64_t(cw) * ch % kPlaneAlign == 0;
}

// May run on the codec's frame threads. A frame that fits gets one pool buffer carved into Y, then
// V, then U with no padding, the layout FrameSample hands downstream; any other frame gets
// libavcodec's default buffers.
int VideoDecoder::get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* self = static_cast<VideoDecoder*>(ctx->opaque);
  if (!self->packed_fits(ctx, frame)) return avcodec_default_get_buffer2(ctx, frame, flags);
  frame->buf[0] = av_buffer_pool_get(self->packed_pool_);
  if (!frame->buf[0]) return AVERROR(ENOMEM);
  const int width = frame->width, height = frame->height, cw = width / 2, ch = height / 2;
  uint8_t* p = frame->buf[0]->data;
  frame->data[0] = p;
  frame->data[2] = p + ptrdiff_t(width) * height;  // V, then U
  frame->data[1] = frame->data[2] + ptrdiff_t(cw) * ch;
  frame->linesize[0] = width;
  frame->linesize[1] = frame->linesize[2] = cw;
  // Video frames keep extended_data pointing at data.
  frame->extended_data = frame->data;
  return 0;
}

// A frame is recognised as one of the pool's by its layout alone: a single buffer whose planes
// start exactly where get_buffer put them. Default buffers fail this, for instance on padded line
// sizes, and the size check keeps the sample's length within the buffer.
bool VideoDecoder::is_packed(const AVFrame* frame) const {
  const int width = packed_width_, height = packed_height_, cw = width / 2, ch = height / 2;
  return width > 0 && frame->buf[0] && !frame->buf[1] && frame->width == width && frame->height == height &&
         frame->linesize[0] == width && frame->linesize[1] == cw && frame->linesize[2] == cw &&
         frame->data[0] == frame->buf[0]->data && frame->data[2] == frame->data[0] + ptrdiff_t(width) * height &&
         frame->data[1] == frame->data[2] + ptrdiff_t(cw) * ch &&
         frame->buf[0]->size >= size_t(width) * height + 2 * size_t(cw) * ch;
}

// The clone takes its own reference on the buffer while the codec keeps frame_'s. The length is
// the whole YV12 picture, e.g. 460800 for 640x480. The new sample starts without references:
// AddRef keeps it alive through Deliver, and the Release afterwards frees it unless downstream
// kept one.
HRESULT VideoDecoder::deliver_in_place(AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
  AVFrame* ref = av_frame_clone(frame);
  if (!ref) return E_OUTOFMEMORY;
  const LONG size = LONG(size_t(packed_width_) * packed_height_ * 3 / 2);
  auto* out = new (std::nothrow) FrameSample(ref, size, in_place_);
  if (!out) {
    av_frame_free(&ref);
    return E_OUTOFMEMORY;
  }
  out->AddRef();
  out->SetActualDataLength(size);
  out->SetTime(&start, &stop);
  out->SetSyncPoint(TRUE);
  out->SetDiscontinuity(FALSE);
  out->SetPreroll(FALSE);
  HRESULT hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}

// The context is kept while the input size and format and the output size and format stay the
// same, and rebuilt on any change. A full-range input such as YUVJ420P is given as YUV420P with
// src_range set to 1.
SwsContext* VideoDecoder::scaler(const AVFrame* frame, int width, int height, AVPixelFormat out) {
  const ScalerKey key{frame->width, frame->height, frame->format, width, height, out};
  if (sws_ && key == sws_key_) return sws_;
  free_scaler();
  AVPixelFormat in = AVPixelFormat(frame->format);
  const bool full_range = plain_of_full_range(&in);
  sws_ = sws_alloc_context();
  if (!sws_) return nullptr;
  const bool set = av_opt_set_int(sws_, "srcw", frame->width, 0) >= 0 &&
                   av_opt_set_int(sws_, "srch", frame->height, 0) >= 0 &&
                   av_opt_set_int(sws_, "src_format", in, 0) >= 0 && av_opt_set_int(sws_, "dstw", width, 0) >= 0 &&
                   av_opt_set_int(sws_, "dsth", height, 0) >= 0 && av_opt_set_int(sws_, "dst_format", out, 0) >= 0 &&
                   av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
                   av_opt_set_int(sws_, "src_range", full_range, 0) >= 0;
  if (!set || sws_init_context(sws_, nullptr, nullptr) < 0) {
    free_scaler();
    return nullptr;
  }
  sws_key_ = key;
  return sws_;
}

// The key is cleared with the context so a stale key can never match a scaler that is gone.
void VideoDecoder::free_scaler() {
  if (sws_) forget_av_log_context(sws_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  sws_key_ = {};
}

// Duration: the input type's time per frame, else the packet's, else 400000 units (40 ms). The
// start is the frame's best-effort timestamp or the end of the frame before, e.g. a previous stop
// of 1000000 with 333667 per frame gives 1000000 to 1333667. next_time_ moves on even for a frame
// before the segment start, so the following untimed frame still lines up.
HRESULT VideoDecoder::deliver_frame(AVFrame* frame) {
  REFERENCE_TIME per_frame = format_.time_per_frame;
  if (per_frame <= 0 && frame->pkt_duration > 0) per_frame = frame->pkt_duration;
  if (per_frame <= 0) per_frame = 400000;
  REFERENCE_TIME start = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : next_time_;
  REFERENCE_TIME stop = start + per_frame;
  next_time_ = stop;
  if (start < 0) return S_OK;  // leads up to the segment start: not shown

  const CMediaType& out_type = m_pOutput->CurrentMediaType();
  const BITMAPINFOHEADER* bi = bitmap_of(out_type);
  const OutputLayout* l = layout_of(*out_type.Subtype());
  if (!bi || !l) return E_UNEXPECTED;
  const int width = bi->biWidth, height = std::abs(bi->biHeight);
  // In place only for a YV12 output, while fewer than kMaxInPlace such samples are alive
  // downstream, and for a frame in a pool buffer; otherwise the picture is written into a buffer
  // from the allocator.
  if (l->pixfmt == AV_PIX_FMT_YUV420P && *in_place_ < kMaxInPlace && is_packed(frame))
    return deliver_in_place(frame, start, stop);
  // A 4:2:0 frame of the output's size only changes its plane order: copied, not converted.
  const bool same = l->pixfmt == AV_PIX_FMT_YUV420P && frame->format == AV_PIX_FMT_YUV420P &&
                    frame->width == width && frame->height == height;
  // A scaler that cannot be built fails the frame with E_FAIL.
  if (!same && !scaler(frame, width, height, l->pixfmt)) return E_FAIL;

  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  out->GetPointer(&p);
  LONG size = LONG(image_size(*l, width, height));
  // A buffer smaller than one picture is given back and the frame fails.
  if (out->GetSize() < size) {
    out->Release();
    return E_FAIL;
  }
  uint8_t* planes[4] = {};
  int strides[4] = {};
  if (l->pixfmt == AV_PIX_FMT_YUV420P) {
    // YV12: Y, then V, then U.
    int cw = (width + 1) / 2, ch = (height + 1) / 2;
    planes[0] = p;
    strides[0] = width;
    planes[2] = p + width * height;
    strides[2] = cw;
    planes[1] = planes[2] + cw * ch;
    strides[1] = cw;
  } else {
    // RGB rows are padded to 4 bytes; for RGB24 of width 5 the stride is 16, and a bottom-up 5x3
    // picture starts writing at byte 32 with stride -16.
    int stride = int(WIDTHBYTES(DWORD(width) * l->bits));
    if (bi->biHeight > 0) {
      // Bottom-up: the first row of the picture is the last of the buffer.
      planes[0] = p + ptrdiff_t(stride) * (height - 1);
      strides[0] = -stride;
    } else {
      planes[0] = p;
      strides[0] = stride;
    }
  }
  if (same) {
    // Plane by plane with the output's strides: the frame's planes 1 and 2 are U and V, and
    // planes[1] and planes[2] already point at U and V inside the YV12 buffer.
    for (int i = 0; i < 3; ++i) {
      const int w = i == 0 ? width : (width + 1) / 2, h = i == 0 ? height : (height + 1) / 2;
      av_image_copy_plane(planes[i], strides[i], frame->data[i], frame->linesize[i], w, h);
    }
  } else {
    // The whole frame is converted as one slice starting at row 0.
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides);
  }
  out->SetActualDataLength(size);
  out->SetTime(&start, &stop);
  out->SetSyncPoint(TRUE);
  out->SetDiscontinuity(FALSE);
  out->SetPreroll(FALSE);
  hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}

// ---- audio

AudioDecoder::AudioDecoder(LPUNKNOWN unk, REFCLSID clsid, LPCTSTR name) : DecoderBase(name, unk, clsid) {}

AudioDecoder::~AudioDecoder() { swr_free(&swr_); }

CUnknown* AudioDecoder::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new AudioDecoder(unk, CLSID_QbxAudioDecoder, "Audio Decoder");
}

// takes decides which codecs this filter accepts, on top of the audio types stream_format_of_type
// reads.
HRESULT AudioDecoder::CheckInputType(const CMediaType* mt) {
  StreamFormat f;
  return stream_format_of_type(*mt, &f) && !f.video && takes(f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Only 16-bit integer PCM at the input's sample rate with at most two channels, as GetMediaType
// offers. A block 2 bytes short of WAVEFORMATEX, a header without cbSize, is accepted; the bytes
// it lacks read as zero in the copy.
HRESULT AudioDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
  StreamFormat f;
  if (!stream_format_of_type(*in, &f) || f.video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*out->Type() != MEDIATYPE_Audio || *out->Subtype() != MEDIASUBTYPE_PCM ||
      *out->FormatType() != FORMAT_WaveFormatEx || out->FormatLength() < sizeof(WAVEFORMATEX) - 2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, out->Format(), std::min<size_t>(out->FormatLength(), sizeof wfx));
  if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.wBitsPerSample != 16 || int(wfx.nSamplesPerSec) != f.sample_rate ||
      wfx.nChannels != std::min(f.channels, 2))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// One type only. A 48000 Hz input of 6 channels gives 2 channels, a block of 4 bytes and 192000
// bytes a second.
HRESULT AudioDecoder::GetMediaType(int position, CMediaType* mt) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  StreamFormat f;
  if (!stream_format_of_type(m_pInput->CurrentMediaType(), &f)) return E_UNEXPECTED;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = WORD(std::min(f.channels, 2));
  wfx.nSamplesPerSec = DWORD(f.sample_rate);
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = WORD(wfx.nChannels * 2);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx)) return E_OUTOFMEMORY;
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(wfx.nBlockAlign);
  mt->SetTemporalCompression(FALSE);
  return S_OK;
}

// A quarter second rounded down to whole blocks, at least 4096 bytes, in at least eight buffers:
// 44100 Hz stereo (176400 bytes a second) gives 44100 bytes, while 8000 Hz mono gives 4000 and so
// 4096.
HRESULT AudioDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const CMediaType& mt = m_pOutput->CurrentMediaType();
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, mt.Format(), std::min<size_t>(mt.FormatLength(), sizeof wfx));
  // A quarter of a second per buffer; longer frames go out in pieces.
  LONG size = std::max<LONG>(LONG(wfx.nAvgBytesPerSec / 4) / std::max<LONG>(wfx.nBlockAlign, 1) *
                                 std::max<LONG>(wfx.nBlockAlign, 1),
                             4096);
  request->cBuffers = std::max<LONG>(request->cBuffers, 8);
  request->cbBuffer = std::max(request->cbBuffer, size);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

// With the resampler gone, the next start's first frame builds a new one.
HRESULT AudioDecoder::StopStreaming() {
  swr_free(&swr_);
  return DecoderBase::StopStreaming();
}

// With no time known, the next untimed frame starts at zero.
void AudioDecoder::reset_times() {
  next_time_ = 0;
  have_time_ = false;
}

// The output format is read from the connected type on every frame. A frame whose rate differs
// from the output's is dropped, since the resampler changes only channels and sample format. It is
// built from the first frame's layout and format and rebuilt only when the output's channel count
// changes, with the default layout for that count.
HRESULT AudioDecoder::deliver_frame(AVFrame* frame) {
  const CMediaType& mt = m_pOutput->CurrentMediaType();
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, mt.Format(), std::min<size_t>(mt.FormatLength(), sizeof wfx));
  const int rate = int(wfx.nSamplesPerSec);
  const int channels = wfx.nChannels;
  if (rate <= 0 || channels <= 0 || frame->sample_rate != rate) return S_OK;
  if (!swr_ || out_channels_ != channels) {
    swr_free(&swr_);
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, channels);
    if (swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, rate, &frame->ch_layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      swr_free(&swr_);
      return E_FAIL;
    }
    out_channels_ = channels;
  }
  // The frame's own time when it has one; otherwise it follows the one before.
  REFERENCE_TIME start = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : next_time_;
  // A timestamp within 1 ms of where the previous frame ended is taken as that end, so rounding
  // leaves no gaps or overlaps between frames: an expected 1000000 and a stamp of 1000050 give
  // 1000000.
  if (have_time_ && std::llabs(start - next_time_) < 10000) start = next_time_;  // keep the count exact
  // Interleaved 16-bit samples, one value per channel for each sample frame.
  std::vector<int16_t> pcm(size_t(frame->nb_samples) * size_t(channels));
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
  int got = swr_convert(swr_, dst, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
  // No output, or an error, from the resampler delivers nothing and leaves the times as they were.
  if (got <= 0) return S_OK;
  int first = 0;
  // Samples before time zero are counted rounding up: at 48000 Hz a start of -50000 (5 ms) skips
  // 240 samples, and a frame wholly before zero skips all it got.
  if (start < 0) {
    // The part before the segment start is not delivered.
    first = int(std::min<int64_t>(got, (-start * rate + 9999999) / 10000000));
  }
  have_time_ = true;
  // The next frame is expected where this one ends, whether or not any of it was delivered; 1024
  // samples at 48000 Hz advance the time by 213333.
  next_time_ = start + av_rescale(got, 10000000, rate);
  int done = first;
  // Output buffers may be shorter than the frame, so it goes out in pieces; each piece's times are
  // measured from the frame's start, so consecutive pieces meet without rounding drift.
  while (done < got) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    // Room in whole sample frames of 2 bytes per channel; a buffer that cannot hold even one fails
    // the frame.
    int room = out->GetSize() / (2 * channels);
    int n = std::min(room, got - done);
    if (n <= 0) {
      out->Release();
      return E_FAIL;
    }
    std::memcpy(p, pcm.data() + size_t(done) * size_t(channels), size_t(n) * size_t(channels) * 2);
    out->SetActualDataLength(n * channels * 2);
    REFERENCE_TIME s = start + av_rescale(done, 10000000, rate);
    REFERENCE_TIME e = start + av_rescale(done + n, 10000000, rate);
    out->SetTime(&s, &e);
    out->SetSyncPoint(TRUE);
    out->SetPreroll(FALSE);
    hr = m_pOutput->Deliver(out);
    out->Release();
    // A delivery result other than S_OK stops the rest of the frame.
    if (hr != S_OK) return hr;
    done += n;
  }
  return S_OK;
}

// ---- DMO wrapper

DmoWrapper::DmoWrapper(LPUNKNOWN unk, HRESULT* phr) : AudioDecoder(unk, CLSID_DMOWrapperFilter, "DMO Wrapper") {
  if (phr) *phr = S_OK;
}

CUnknown* DmoWrapper::CreateInstance(LPUNKNOWN unk, HRESULT* phr) { return new DmoWrapper(unk, phr); }

// Exposes IDMOWrapperFilter so a caller can choose the DMO through Init; every other interface is
// answered by the audio decoder.
HRESULT DmoWrapper::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IDMOWrapperFilter) return GetInterface(static_cast<IDMOWrapperFilter*>(this), object);
  return AudioDecoder::NonDelegatingQueryInterface(riid, object);
}

// Only while neither pin is connected. Only the WMA decoder DMO is known, with the audio decoder
// category or GUID_NULL; anything else answers REGDB_E_CLASSNOTREG without changing wma_.
HRESULT DmoWrapper::Init(REFCLSID dmo, REFCLSID category) {
  CAutoLock lock(&m_csFilter);
  if ((m_pInput && m_pInput->IsConnected()) || (m_pOutput && m_pOutput->IsConnected())) return VFW_E_ALREADY_CONNECTED;
  // The WMA decoder is the one DMO here.
  if (dmo != CLSID_WMADecoderDMO || (category != DMOCATEGORY_AUDIO_DECODER && category != GUID_NULL))
    return REGDB_E_CLASSNOTREG;
  wma_ = true;
  return S_OK;
}

// False for every format until Init succeeds; then true for the five WMA codecs.
bool DmoWrapper::takes(const StreamFormat& f) {
  return wma_ && (f.codec == AV_CODEC_ID_WMAV1 || f.codec == AV_CODEC_ID_WMAV2 || f.codec == AV_CODEC_ID_WMAPRO ||
                  f.codec == AV_CODEC_ID_WMALOSSLESS || f.codec == AV_CODEC_ID_WMAVOICE);
}

}  // namespace qbx::dshow::av
