#include "outside/production/codecs/mpeg_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace qbx::codecs {
namespace {

constexpr int kIoBuffer = 64 << 10;
constexpr int kFrameAlign = 64;  // line alignment of the encoder's input pictures
constexpr uint32_t kYV12 = 0x32315659, kI420 = 0x30323449, kIYUV = 0x56555949, kYUY2 = 0x32595559;

// How far past the other stream's packets an ended stream's end may lie and still be waited
// for before the other goes on alone (90 kHz).
constexpr int64_t kTakeOverWait = 90000;
// frame_rate_code of ISO/IEC 13818-2, 1 to 8.
constexpr AVRational kFrameRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                      {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
// The sample rates of MPEG-1 Layer II; the box plays no other. Sound at any other rate is
// resampled to the last.
constexpr int kLayer2Rates[] = {32000, 44100, 48000};
constexpr int kLayer2OtherRate = 48000;
// What the audio input takes: PCM of 8 (unsigned), 16, 24 or 32 bits, or float of 32 or 64
// bits, one to eight channels.
constexpr DWORD kMinSampleRate = 4000, kMaxSampleRate = 192000;
constexpr WORD kMaxChannels = 8;

const BITMAPINFOHEADER* bitmap_of(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

// The display aspect of an input picture without one set: the type's own picture aspect,
// else the picture's shape; whichever of 4:3 and 16:9 lies nearer (a television shows
// no other).
AVRational nearest_tv_aspect(const AM_MEDIA_TYPE& mt, int width, int height) {
  double ratio = double(width) / height;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    if (vih->dwPictAspectRatioX > 0 && vih->dwPictAspectRatioY > 0)
      ratio = double(vih->dwPictAspectRatioX) / vih->dwPictAspectRatioY;
  }
  // The geometric mean of 4:3 and 16:9 lies between them.
  return ratio * ratio >= (4.0 / 3) * (16.0 / 9) ? AVRational{16, 9} : AVRational{4, 3};
}

// The sample aspect that makes a width x height picture show at the record's display aspect.
AVRational sample_aspect(int32_t code, const AM_MEDIA_TYPE& mt, int width, int height) {
  AVRational display;
  switch (code) {
    case 1: return {1, 1};
    case 2: display = {4, 3}; break;
    case 3: display = {16, 9}; break;
    case 4: display = {221, 100}; break;
    default: display = nearest_tv_aspect(mt, width, height); break;
  }
  AVRational sar;
  av_reduce(&sar.num, &sar.den, int64_t(display.num) * height, int64_t(display.den) * width, 65535);
  return sar;
}

bool wave_of(const AM_MEDIA_TYPE& mt, WAVEFORMATEX* wfx) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX) - 2) return false;
  *wfx = {};
  std::memcpy(wfx, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof *wfx));
  return true;
}

// What the converter reads of the input's samples: 24-bit ones are widened to 32 bits first.
AVSampleFormat sample_format_of(const dshow::av::PcmLayout& l) {
  if (l.is_float) return l.bytes == 4 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
  switch (l.bytes) {
    case 1: return AV_SAMPLE_FMT_U8;
    case 2: return AV_SAMPLE_FMT_S16;
    case 3:
    case 4: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

// The input's sound: a wave format whose samples we read as they are laid out.
bool sound_of(const AM_MEDIA_TYPE& mt, WAVEFORMATEX* wfx, dshow::av::PcmLayout* layout) {
  return wave_of(mt, wfx) && dshow::av::pcm_layout_of(mt.pbFormat, mt.cbFormat, layout) == dshow::av::Pcm::kPcm;
}

int layer2_rate(DWORD rate) {
  return std::find(std::begin(kLayer2Rates), std::end(kLayer2Rates), int(rate)) != std::end(kLayer2Rates)
             ? int(rate)
             : kLayer2OtherRate;
}

}  // namespace

// ---- pins

EncoderInputPin::EncoderInputPin(MpegEncoder* encoder, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin("encoder input", encoder, lock, phr, name), encoder_(encoder), video_(video) {}

HRESULT EncoderInputPin::CheckMediaType(const CMediaType* mt) {
  if (video_) {
    const BITMAPINFOHEADER* bi = bitmap_of(*mt);
    if (*mt->Type() != MEDIATYPE_Video || !bi) return VFW_E_TYPE_NOT_ACCEPTED;
    const GUID& s = *mt->Subtype();
    if (s != MEDIASUBTYPE_RGB32 && s != MEDIASUBTYPE_RGB24 && s != MEDIASUBTYPE_YV12 && s != MEDIASUBTYPE_I420 &&
        s != MEDIASUBTYPE_IYUV && s != MEDIASUBTYPE_YUY2)
      return VFW_E_TYPE_NOT_ACCEPTED;
    LONG h = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
    if (bi->biWidth < 16 || h < 16 || bi->biWidth > 4096 || h > 4096 || (bi->biWidth % 2) || (h % 2))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  WAVEFORMATEX wfx;
  dshow::av::PcmLayout layout;
  if (*mt->Type() != MEDIATYPE_Audio || (*mt->Subtype() != MEDIASUBTYPE_PCM && *mt->Subtype() != MEDIASUBTYPE_IEEE_FLOAT))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Only what the sound can be converted from, at its own length: anything else is refused
  // here, when the pins connect, rather than failing or playing wrong once the stream runs.
  if (!sound_of(*mt, &wfx, &layout) || wfx.nChannels > kMaxChannels || wfx.nSamplesPerSec < kMinSampleRate ||
      wfx.nSamplesPerSec > kMaxSampleRate)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT EncoderInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return encoder_->receive(video_, sample);
}

HRESULT EncoderInputPin::EndOfStream() {
  if (IsFlushing()) return S_OK;
  // The base class ends the stream at a sample of a type this pin refuses: a failure, whose
  // stream has no end.
  if (m_bRunTimeError) return encoder_->fail();
  return encoder_->end_of_stream(video_);
}

HRESULT EncoderInputPin::BeginFlush() {
  return CBaseInputPin::BeginFlush();
}
HRESULT EncoderInputPin::EndFlush() { return CBaseInputPin::EndFlush(); }

EncoderOutputPin::EncoderOutputPin(MpegEncoder* encoder, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("encoder output", encoder, lock, phr, u"Output") {}

HRESULT EncoderOutputPin::CheckMediaType(const CMediaType* mt) {
  return *mt->Type() == MEDIATYPE_Stream &&
                 (*mt->Subtype() == MEDIASUBTYPE_MPEG2_PROGRAM || *mt->Subtype() == GUID_NULL)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT EncoderOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  mt->SetFormatType(&FORMAT_None);
  return S_OK;
}

HRESULT EncoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = std::max<LONG>(request->cBuffers, 16);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, kIoBuffer);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer > 0 ? S_OK : E_FAIL;
}

// ---- settings

HRESULT MpegEncoder::VideoSettings::LoadDefaults(int32_t, int32_t pal) {
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  MpegVideoSettings& v = owner->video_;
  v = {};
  v.write_sh = 1;
  v.write_sec = 1;
  v.bit_rate = 6000000;
  v.max_bit_rate = 9000000;
  v.avg_bit_rate = 6000000;
  v.min_bit_rate = 0;
  v.vbv_buffer_size = 112;
  v.N = pal ? 15 : 18;
  v.M = 3;
  v.frame_rate_code = pal ? 3 : 4;
  v.frame_rate = pal ? 25.0 : 30000.0 / 1001;
  return S_OK;
}

HRESULT MpegEncoder::VideoSettings::GetSettings(MpegVideoSettings* settings) {
  if (!settings) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  *settings = owner->video_;
  return S_OK;
}

HRESULT MpegEncoder::VideoSettings::SetSettings(const MpegVideoSettings* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  if (s->frame_rate_code < 1 || s->frame_rate_code > 8 || s->N < 1 || s->N > 300 || s->M < 1 || s->M > 8 ||
      !(s->bit_rate > 0 && s->bit_rate <= 100e6) || !(s->max_bit_rate >= 0 && s->max_bit_rate <= 100e6) ||
      s->vbv_buffer_size < 0 || s->vbv_buffer_size > 1023 || s->aspect_ratio < 0 || s->aspect_ratio > 4)
    return E_INVALIDARG;
  owner->video_ = *s;
  return S_OK;
}

HRESULT MpegEncoder::AudioSettings::LoadDefaults(int32_t) {
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  owner->audio_ = {};
  owner->audio_.audio_layer = 2;
  owner->audio_.psych_model = 1;
  owner->audio_.audio_bitrate = 224;
  owner->audio_.original = 1;
  return S_OK;
}

HRESULT MpegEncoder::AudioSettings::GetSettings(MpegAudioSettings* settings) {
  if (!settings) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  *settings = owner->audio_;
  return S_OK;
}

HRESULT MpegEncoder::AudioSettings::SetSettings(const MpegAudioSettings* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  if (s->audio_layer != 2 || s->audio_mode < 0 || s->audio_mode > 3 || s->audio_bitrate < 8 || s->audio_bitrate > 384)
    return E_INVALIDARG;
  owner->audio_ = *s;
  return S_OK;
}

HRESULT MpegEncoder::MuxerSettings::LoadDefaults(int32_t) {
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  MpegMuxerSettings& m = owner->muxer_;
  m = {};
  m.VBR_multiplex = 1;
  m.sector_size = 2048;
  m.packets_per_pack = 1;
  m.video_delay_ms = 180;
  m.audio1_delay_ms = 180;
  m.audio1_buffer_size = 4;
  m.video_buffer_size = 232;
  m.write_end_codes = 1;
  return S_OK;
}

HRESULT MpegEncoder::MuxerSettings::GetSettings(MpegMuxerSettings* settings) {
  if (!settings) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  *settings = owner->muxer_;
  return S_OK;
}

HRESULT MpegEncoder::MuxerSettings::SetSettings(const MpegMuxerSettings* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&owner->lock_);
  if (!owner->IsStopped()) return VFW_E_NOT_STOPPED;
  if (s->sector_size < 512 || s->sector_size > 65536 || s->user_mux_rate < 0) return E_INVALIDARG;
  owner->muxer_ = *s;
  return S_OK;
}

// ---- filter

MpegEncoder::MpegEncoder(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter("MPEG Encoder", unk, &lock_, CLSID_MpegEncoder),
      video_in_(this, &lock_, phr, u"Video In", true),
      audio_in_(this, &lock_, phr, u"Audio In", false),
      out_(this, &lock_, phr) {
  video_settings_.owner = this;
  audio_settings_.owner = this;
  muxer_settings_.owner = this;
  video_settings_.LoadDefaults(0, 0);
  audio_settings_.LoadDefaults(0);
  muxer_settings_.LoadDefaults(0);
}

MpegEncoder::~MpegEncoder() { close_stream(); }

CUnknown* MpegEncoder::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new MpegEncoder(unk, &hr);
  if (phr) *phr = hr;
  return f;
}

HRESULT MpegEncoder::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMCMpegVideoEncoder) return GetInterface(&video_settings_, object);
  if (riid == IID_IMCMpegAudioEncoder) return GetInterface(&audio_settings_, object);
  if (riid == IID_IMCMpegMuxer) return GetInterface(&muxer_settings_, object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* MpegEncoder::GetPin(int n) {
  switch (n) {
    case 0: return &video_in_;
    case 1: return &audio_in_;
    case 2: return &out_;
    default: return nullptr;
  }
}

HRESULT MpegEncoder::Pause() {
  CAutoLock lock(&lock_);
  if (IsStopped()) {
    // A run from stopped starts a new stream.
    std::lock_guard s(stream_);
    close_stream();
    finished_ = failed_ = false;
    video_ended_ = audio_ended_ = false;
    HRESULT hr = open_encoders();
    if (FAILED(hr)) {
      close_stream();
      return hr;
    }
  }
  return CBaseFilter::Pause();
}

HRESULT MpegEncoder::Stop() {
  CAutoLock lock(&lock_);
  HRESULT hr = CBaseFilter::Stop();  // frees a thread waiting for an output buffer
  std::lock_guard s(stream_);
  close_stream();
  return hr;
}

void MpegEncoder::free_mux() {
  if (mux_) {
    avformat_free_context(mux_);
    mux_ = nullptr;
  }
  vst_ = ast_ = nullptr;
}

void MpegEncoder::close_stream() {
  free_mux();
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  avcodec_free_context(&venc_);
  avcodec_free_context(&aenc_);
  av_frame_free(&vframe_);
  av_buffer_pool_uninit(&vpool_);  // buffers still held go when their last user lets go
  av_frame_free(&aframe_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  swr_free(&swr_);
  frames_ = samples_ = 0;
  video_drained_ = audio_drained_ = false;
  pcm_.clear();
  timeline_.reset();
  later_part_ = false;
  first_dts_ = part_dts_ = AV_NOPTS_VALUE;
  part_out_ = false;
  stream_end_[0] = stream_end_[1] = 0;
  take_over_due_ = false;
  open_ = false;
}

HRESULT MpegEncoder::open_stream() {
  bool video = video_in_.IsConnected(), audio = audio_in_.IsConnected();
  if (!video && !audio) return VFW_E_NOT_CONNECTED;
  // An input that ended before the stream began has nothing to give; when both did, the
  // stream is empty but whole.
  if ((video && !video_ended_) || (audio && !audio_ended_)) {
    video = video && !video_ended_;
    audio = audio && !audio_ended_;
  }
  packet_ = av_packet_alloc();
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &MpegEncoder::write_packet, nullptr) : nullptr;
  if (!io_) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  if (!packet_) return E_OUTOFMEMORY;
  // The encoders are open from the run's start; only a stream begun anew lacks them.
  HRESULT hr = video && !venc_ ? open_video_encoder() : S_OK;
  if (SUCCEEDED(hr) && audio && !aenc_) hr = open_audio_encoder();
  if (SUCCEEDED(hr)) hr = open_mux(video, audio);
  if (FAILED(hr)) return hr;
  open_ = true;
  return S_OK;
}

HRESULT MpegEncoder::open_encoders() {
  HRESULT hr = video_in_.IsConnected() ? open_video_encoder() : S_OK;
  if (SUCCEEDED(hr) && audio_in_.IsConnected()) hr = open_audio_encoder();
  return hr;
}

HRESULT MpegEncoder::open_video_encoder() {
  const BITMAPINFOHEADER* bi = bitmap_of(video_in_.CurrentMediaType());
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  venc_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!venc_ || !bi) return E_FAIL;
  AVRational rate = kFrameRates[video_.frame_rate_code - 1];
  venc_->width = bi->biWidth;
  venc_->height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
  venc_->sample_aspect_ratio = sample_aspect(video_.aspect_ratio, video_in_.CurrentMediaType(), venc_->width, venc_->height);
  venc_->pix_fmt = AV_PIX_FMT_YUV420P;
  venc_->time_base = av_inv_q(rate);
  venc_->framerate = rate;
  venc_->gop_size = video_.N;
  venc_->max_b_frames = std::max(0, video_.M - 1);
  venc_->bit_rate = int64_t(video_.bit_rate);
  int64_t max_rate = int64_t(video_.constant_bitrate ? video_.bit_rate : video_.max_bit_rate);
  if (max_rate >= venc_->bit_rate) {
    venc_->rc_max_rate = max_rate;
    venc_->rc_buffer_size = std::max(video_.vbv_buffer_size, 1) * 16384;
  }
  if (video_.constant_bitrate) venc_->rc_min_rate = venc_->bit_rate;
  venc_->thread_count = 0;
  if (avcodec_open2(venc_, codec, nullptr) < 0) return E_FAIL;
  // Input pictures from a pool: the encoder holds a few for its B-frames.
  vpool_ = av_buffer_pool_init(
      size_t(av_image_get_buffer_size(venc_->pix_fmt, venc_->width, venc_->height, kFrameAlign)), nullptr);
  vframe_ = av_frame_alloc();
  if (!vpool_ || !vframe_) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT MpegEncoder::open_audio_encoder() {
  WAVEFORMATEX wfx{};
  dshow::av::PcmLayout layout;
  if (!sound_of(audio_in_.CurrentMediaType(), &wfx, &layout)) return E_FAIL;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  aenc_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!aenc_) return E_FAIL;
  aenc_->sample_rate = layer2_rate(wfx.nSamplesPerSec);
  aenc_->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&aenc_->ch_layout, audio_.audio_mode == 3 ? 1 : 2);
  aenc_->bit_rate = int64_t(audio_.audio_bitrate) * 1000;
  aenc_->time_base = {1, aenc_->sample_rate};
  if (avcodec_open2(aenc_, codec, nullptr) < 0) return E_FAIL;
  HRESULT hr = set_audio_input(wfx, layout);
  if (FAILED(hr)) return hr;
  aframe_ = av_frame_alloc();
  if (!aframe_) return E_OUTOFMEMORY;
  aframe_->format = AV_SAMPLE_FMT_S16;
  aframe_->nb_samples = aenc_->frame_size;
  av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
  aframe_->sample_rate = aenc_->sample_rate;
  if (av_frame_get_buffer(aframe_, 0) < 0) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT MpegEncoder::open_mux(bool video, bool audio) {
  if (avformat_alloc_output_context2(&mux_, nullptr, "dvd", nullptr) < 0) return E_OUTOFMEMORY;
  mux_->packet_size = unsigned(muxer_.sector_size);
  if (muxer_.user_mux_rate > 0) av_opt_set_int(mux_->priv_data, "muxrate", muxer_.user_mux_rate, 0);
  mux_->pb = io_;
  if (video) {
    vst_ = avformat_new_stream(mux_, nullptr);
    if (!vst_) return E_OUTOFMEMORY;
    avcodec_parameters_from_context(vst_->codecpar, venc_);
    vst_->sample_aspect_ratio = venc_->sample_aspect_ratio;
    vst_->time_base = venc_->time_base;
    vst_->avg_frame_rate = venc_->framerate;
    // The multiplexer's video buffer, which the program stream announces.
    size_t props_size = 0;
    if (AVCPBProperties* props = av_cpb_properties_alloc(&props_size)) {
      props->buffer_size = int64_t(std::max(muxer_.video_buffer_size, 1)) * 1024 * 8;
      props->max_bitrate = venc_->rc_max_rate;
      if (av_stream_add_side_data(vst_, AV_PKT_DATA_CPB_PROPERTIES, reinterpret_cast<uint8_t*>(props), props_size) < 0)
        av_free(props);
    }
  }
  if (audio) {
    ast_ = avformat_new_stream(mux_, nullptr);
    if (!ast_) return E_OUTOFMEMORY;
    avcodec_parameters_from_context(ast_->codecpar, aenc_);
    ast_->time_base = aenc_->time_base;
  }
  if (avformat_write_header(mux_, nullptr) < 0) return E_FAIL;
  part_dts_ = AV_NOPTS_VALUE;
  part_out_ = false;
  return S_OK;
}

int MpegEncoder::write_packet(void* opaque, uint8_t* data, int size) {
  return static_cast<MpegEncoder*>(opaque)->deliver(data, size);
}

int MpegEncoder::deliver(uint8_t* data, int size) {
  if (!part_out_) {
    // The multiplexer has taken its first time: a later part goes on from the first's.
    part_out_ = true;
    if (!later_part_) first_dts_ = part_dts_;
    else if (part_dts_ != AV_NOPTS_VALUE && first_dts_ != AV_NOPTS_VALUE)
      timeline_.set_shift(part_dts_ - first_dts_);
  }
  if (size > 0) timeline_.apply(data, size_t(size));
  if (!out_.IsConnected()) return size;
  int done = 0;
  while (done < size) {
    IMediaSample* sample = nullptr;
    if (FAILED(out_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return AVERROR(EIO);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    int n = std::min<int>(sample->GetSize(), size - done);
    std::memcpy(p, data + done, size_t(n));
    sample->SetActualDataLength(n);
    sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(TRUE);
    HRESULT hr = out_.Deliver(sample);
    sample->Release();
    if (FAILED(hr)) return AVERROR(EIO);
    done += n;
  }
  return size;
}

HRESULT MpegEncoder::send(AVCodecContext* ctx, AVStream* st, AVFrame* frame) {
  if (!ctx || !st) return S_OK;
  if (avcodec_send_frame(ctx, frame) < 0) return E_FAIL;
  for (;;) {
    int r = avcodec_receive_packet(ctx, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return E_FAIL;
    av_packet_rescale_ts(packet_, ctx->time_base, st->time_base);
    const int which = st == vst_ ? 0 : 1;
    if (take_over_due_ && packet_->dts != AV_NOPTS_VALUE && packet_->dts >= take_over_at_) {
      HRESULT hr = take_over();
      if (FAILED(hr)) return hr;
      st = which == 0 ? vst_ : ast_;
      if (!st) return E_FAIL;  // a packet of the stream that ended has no place
    }
    if (packet_->pts != AV_NOPTS_VALUE)
      stream_end_[which] = std::max(stream_end_[which], packet_->pts + std::max<int64_t>(packet_->duration, 0));
    packet_->stream_index = st->index;
    // The multiplexer counts from the first decoding time it gets, the least of all before
    // its first byte.
    if (!part_out_ && packet_->dts != AV_NOPTS_VALUE && (part_dts_ == AV_NOPTS_VALUE || packet_->dts < part_dts_))
      part_dts_ = packet_->dts;
    if (av_interleaved_write_frame(mux_, packet_) < 0) return E_FAIL;
  }
}

HRESULT MpegEncoder::encode_video(IMediaSample* sample) {
  const CMediaType& mt = video_in_.CurrentMediaType();
  const BITMAPINFOHEADER* bi = bitmap_of(mt);
  const int w = venc_->width, h = venc_->height;
  const GUID& sub = *mt.Subtype();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  AVPixelFormat format;
  int64_t need = 0;
  if (sub == MEDIASUBTYPE_RGB32 || sub == MEDIASUBTYPE_RGB24) {
    const int bits = sub == MEDIASUBTYPE_RGB32 ? 32 : 24;
    const int stride = int(WIDTHBYTES(DWORD(w) * bits));
    format = bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    need = int64_t(stride) * h;
    // A DIB: a positive height is bottom-up.
    if (bi->biHeight > 0) {
      planes[0] = data + int64_t(stride) * (h - 1);
      strides[0] = -stride;
    } else {
      planes[0] = data;
      strides[0] = stride;
    }
  } else if (sub == MEDIASUBTYPE_YUY2) {
    format = AV_PIX_FMT_YUYV422;
    need = int64_t(w) * 2 * h;
    planes[0] = data;
    strides[0] = w * 2;
  } else {
    format = AV_PIX_FMT_YUV420P;
    const int cw = w / 2, ch = h / 2;
    need = int64_t(w) * h + 2 * int64_t(cw) * ch;
    const uint8_t* second = data + w * h;
    const uint8_t* third = second + cw * ch;
    bool yv12 = sub == MEDIASUBTYPE_YV12;
    planes[0] = data;
    planes[1] = yv12 ? third : second;
    planes[2] = yv12 ? second : third;
    strides[0] = w;
    strides[1] = strides[2] = cw;
  }
  if (length < need) return S_OK;  // short frame: dropped
  // The encoder keeps earlier frames for its B-frames: a frame it still holds is replaced by
  // a new buffer rather than copied out (as making it writable would).
  if (!av_frame_is_writable(vframe_)) {
    av_frame_unref(vframe_);
    vframe_->format = venc_->pix_fmt;
    vframe_->width = w;
    vframe_->height = h;
    vframe_->buf[0] = av_buffer_pool_get(vpool_);
    if (!vframe_->buf[0]) return E_OUTOFMEMORY;
    av_image_fill_arrays(vframe_->data, vframe_->linesize, vframe_->buf[0]->data, venc_->pix_fmt, w, h, kFrameAlign);
  }
  if (format == AV_PIX_FMT_YUV420P) {
    // Already the encoder's format: the planes are copied as they are.
    for (int i = 0; i < 3; ++i)
      av_image_copy_plane(vframe_->data[i], vframe_->linesize[i], planes[i], strides[i], i ? w / 2 : w, i ? h / 2 : h);
  } else {
    sws_ = sws_getCachedContext(sws_, w, h, format, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return E_FAIL;
    sws_scale(sws_, planes, strides, 0, h, vframe_->data, vframe_->linesize);
  }
  vframe_->pts = frames_++;
  return send(venc_, vst_, vframe_);
}

// The converter from the input's sound to the encoder's; what the last one still held is
// kept.
HRESULT MpegEncoder::set_audio_input(const WAVEFORMATEX& wfx, const dshow::av::PcmLayout& layout) {
  if (swr_) {
    HRESULT hr = convert_audio(nullptr, 0);
    if (FAILED(hr)) return hr;
    swr_free(&swr_);
  }
  in_block_ = wfx.nBlockAlign;
  in_widened_ = layout.bytes == 3;
  AVChannelLayout in_layout{};
  av_channel_layout_default(&in_layout, wfx.nChannels);
  if (swr_alloc_set_opts2(&swr_, &aenc_->ch_layout, AV_SAMPLE_FMT_S16, aenc_->sample_rate, &in_layout,
                          sample_format_of(layout), int(wfx.nSamplesPerSec), 0, nullptr) < 0)
    return E_OUTOFMEMORY;
  // Mono goes to both sides as it is; the default mix would lower it by 3 dB.
  if (wfx.nChannels == 1 && aenc_->ch_layout.nb_channels == 2) {
    const double both[2] = {1.0, 1.0};
    if (swr_set_matrix(swr_, both, 1) < 0) return E_FAIL;
  }
  return swr_init(swr_) < 0 ? E_FAIL : S_OK;
}

// Converts input samples (none: what the resampler still holds) onto the end of pcm_.
HRESULT MpegEncoder::convert_audio(const BYTE* data, int samples) {
  if (!swr_) return E_FAIL;
  const int out_channels = aenc_->ch_layout.nb_channels;
  const int room = swr_get_out_samples(swr_, samples);
  if (room < 0) return E_FAIL;
  const size_t at = pcm_.size();
  pcm_.resize(at + size_t(room) * size_t(out_channels));
  auto* out = reinterpret_cast<uint8_t*>(pcm_.data() + at);
  const uint8_t* in = data;
  const int made = swr_convert(swr_, &out, room, data ? &in : nullptr, data ? samples : 0);
  if (made < 0) return E_FAIL;
  pcm_.resize(at + size_t(made) * size_t(out_channels));
  return S_OK;
}

HRESULT MpegEncoder::encode_audio(IMediaSample* sample) {
  // A new type in the stream (the input pin has checked it): the sound goes on in it, at the
  // stream's rate.
  AM_MEDIA_TYPE* mt = nullptr;
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    WAVEFORMATEX wfx{};
    dshow::av::PcmLayout layout;
    const bool sound = sound_of(*mt, &wfx, &layout);
    DeleteMediaType(mt);
    HRESULT hr = sound ? set_audio_input(wfx, layout) : E_FAIL;
    if (FAILED(hr)) return hr;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  // A part sample at the end of a buffer is not sound.
  const int samples = length > 0 && in_block_ > 0 ? int(length / in_block_) : 0;
  if (samples == 0) return S_OK;
  if (in_widened_) {
    // 24-bit samples, which the converter does not read, as the top of 32-bit ones.
    const size_t count = size_t(samples) * size_t(in_block_ / 3);
    widened_.resize(count);
    for (size_t i = 0; i < count; ++i)
      widened_[i] = int32_t(uint32_t(data[3 * i]) << 8 | uint32_t(data[3 * i + 1]) << 16 | uint32_t(data[3 * i + 2]) << 24);
    data = reinterpret_cast<BYTE*>(widened_.data());
  }
  HRESULT hr = convert_audio(data, samples);
  return FAILED(hr) ? hr : encode_audio_frames(false);
}

HRESULT MpegEncoder::encode_audio_frames(bool flush) {
  if (!aenc_) return S_OK;
  if (flush) {
    HRESULT hr = convert_audio(nullptr, 0);
    if (FAILED(hr)) return hr;
  }
  const size_t per_frame = size_t(aenc_->frame_size) * size_t(aenc_->ch_layout.nb_channels);
  if (flush && !pcm_.empty() && pcm_.size() % per_frame) pcm_.resize((pcm_.size() / per_frame + 1) * per_frame, 0);
  size_t used = 0;
  while (pcm_.size() - used >= per_frame) {
    if (av_frame_make_writable(aframe_) < 0) return E_FAIL;
    std::memcpy(aframe_->data[0], pcm_.data() + used, per_frame * 2);
    aframe_->pts = samples_;
    samples_ += aenc_->frame_size;
    used += per_frame;
    HRESULT hr = send(aenc_, ast_, aframe_);
    if (FAILED(hr)) return hr;
  }
  pcm_.erase(pcm_.begin(), pcm_.begin() + long(used));
  return S_OK;
}

HRESULT MpegEncoder::receive(bool video, IMediaSample* sample) {
  std::lock_guard lock(stream_);
  return encode(video, sample);
}

HRESULT MpegEncoder::encode(bool video, IMediaSample* sample) {
  if (finished_ || failed_ || (video ? video_ended_ : audio_ended_)) return S_FALSE;
  if (!open_) {
    HRESULT hr = open_stream();
    if (FAILED(hr)) {
      failed_ = true;
      close_stream();
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
  }
  HRESULT hr = S_OK;
  if (video) {
    hr = encode_video(sample);
  } else {
    hr = encode_audio(sample);
  }
  if (FAILED(hr)) {
    failed_ = true;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT MpegEncoder::drain(bool video) {
  if (video) {
    if (video_drained_ || !venc_) return S_OK;
    video_drained_ = true;
    return send(venc_, vst_, nullptr);
  }
  if (audio_drained_ || !aenc_) return S_OK;
  audio_drained_ = true;
  HRESULT hr = encode_audio_frames(true);
  return SUCCEEDED(hr) ? send(aenc_, ast_, nullptr) : hr;
}

HRESULT MpegEncoder::finish_stream() {
  // Both streams have ended: this multiplexer's trailer sends all it holds, so no other
  // one is due.
  take_over_due_ = false;
  HRESULT hr = drain(true);
  if (SUCCEEDED(hr)) hr = drain(false);
  if (SUCCEEDED(hr) && av_write_trailer(mux_) < 0) hr = E_FAIL;
  if (io_) avio_flush(io_);
  return hr;
}

// The program stream's multiplexer sends a pack only while every stream has one to send:
// with one stream ended it would hold the other's to the end. Its trailer sends all it
// holds; the other stream goes on through a multiplexer of its own. The other stream's
// packets up to the ended one's end go first, so that the trailer sends the ended stream's
// last packs among them, each before its time: ended any earlier, the trailer would send
// the ended stream's tail alone and the clock would run past the other's next pictures.
// The wait is bounded, lest a stream far behind be held in the multiplexer.
HRESULT MpegEncoder::go_on_alone(bool ended_video) {
  if (!(ended_video ? vst_ : ast_)) return S_OK;  // not multiplexed: nothing held
  HRESULT hr = drain(ended_video);
  if (FAILED(hr)) return hr;
  const int ended = ended_video ? 0 : 1;
  take_over_due_ = true;
  going_on_video_ = !ended_video;
  take_over_at_ = std::min(stream_end_[ended], stream_end_[1 - ended] + kTakeOverWait);
  return S_OK;
}

HRESULT MpegEncoder::take_over() {
  const bool video = going_on_video_;
  take_over_due_ = false;
  if (av_write_trailer(mux_) < 0) return E_FAIL;
  free_mux();
  later_part_ = true;
  return open_mux(video, !video);
}

HRESULT MpegEncoder::fail() {
  std::lock_guard lock(stream_);
  failed_ = true;
  return S_OK;
}

HRESULT MpegEncoder::end_of_stream(bool video) {
  {
    std::lock_guard lock(stream_);
    if (IsStopped() || finished_) return S_OK;
    (video ? video_ended_ : audio_ended_) = true;
    if ((video_in_.IsConnected() && !video_ended_) || (audio_in_.IsConnected() && !audio_ended_)) {
      if (open_ && !failed_) {
        HRESULT hr = go_on_alone(video);
        if (FAILED(hr)) {
          failed_ = true;
          NotifyEvent(EC_ERRORABORT, hr, 0);
        }
      }
      return S_OK;
    }
    finished_ = true;
    // Everything held goes out: the audio's last part frame, the encoders' delay, the
    // muxer's queue.
    if (!failed_) {
      HRESULT hr = open_ ? S_OK : open_stream();
      if (SUCCEEDED(hr)) hr = finish_stream();
      if (FAILED(hr)) {
        failed_ = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
      }
    }
    // A stream cut short by a failure has no end: downstream it would pass for the whole
    // stream. The failure went to the graph as EC_ERRORABORT.
    if (failed_) return S_OK;
  }
  return out_.IsConnected() ? out_.DeliverEndOfStream() : S_OK;
}

}  // namespace qbx::codecs
