#pragma once
// Our video and audio decoders on libavcodec, for every FOURCC and format tag it decodes:
// video out as YV12, RGB32 or RGB24 (RGB bottom-up), audio out as 16-bit PCM, mono or
// stereo. Frames before the segment start (the key frames and audio that lead up to a
// seek position) are dropped, so the first sample after a seek is at the new position.
#include <atomic>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/dmo.h"
#include "platform/dshow/ffmpeg/av_media_type.h"

namespace qbx::dshow::av {

inline constexpr CLSID CLSID_QbxVideoDecoder = qbx::com::guid("{0B6A2C2E-6F3D-4C55-9E2B-51D1A4C0E101}");
inline constexpr CLSID CLSID_QbxAudioDecoder = qbx::com::guid("{0B6A2C2E-6F3D-4C55-9E2B-51D1A4C0E102}");

// The decoder state shared by both kinds: the codec, opened at StartStreaming.
class DecoderBase : public CTransformFilter {
 public:
  DecoderBase(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid) : CTransformFilter(name, unk, clsid) {}
  ~DecoderBase() override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  // Hands one decoded frame downstream.
  virtual HRESULT deliver_frame(AVFrame* frame) = 0;
  // Settings of the codec context before it opens.
  virtual void prepare(AVCodecContext*) {}
  virtual void reset_times() { next_time_ = 0; }
  HRESULT drain_frames();
  bool input_format(StreamFormat* f);
  void free_codec();

  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  REFERENCE_TIME next_time_ = 0;
  StreamFormat format_;  // of the input, at StartStreaming
};

class VideoDecoder : public DecoderBase {
 public:
  VideoDecoder(LPUNKNOWN unk, REFCLSID clsid, LPCTSTR name);
  ~VideoDecoder() override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StopStreaming() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  // The same decoder under another class (the MPEG-2 and DivX decoders installed beside).
  template <const CLSID& C>
  static CUnknown* CreateAs(LPUNKNOWN unk, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new VideoDecoder(unk, C, "Video Decoder");
  }

 protected:
  HRESULT deliver_frame(AVFrame* frame) override;
  void prepare(AVCodecContext* ctx) override;

 private:
  // Pictures the codec decodes straight into the YV12 layout of a sample, so that a frame
  // goes downstream without a copy.
  static int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  bool packed_fits(AVCodecContext* ctx, const AVFrame* frame) const;
  bool is_packed(const AVFrame* frame) const;
  HRESULT deliver_in_place(AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop);

  // The scaler from the frame's format and size to the output's, made anew when either changes.
  SwsContext* scaler(const AVFrame* frame, int width, int height, AVPixelFormat out);
  void free_scaler();

  struct ScalerKey {
    int width = 0, height = 0, format = AV_PIX_FMT_NONE, out_width = 0, out_height = 0, out_format = AV_PIX_FMT_NONE;
    bool operator==(const ScalerKey&) const = default;
  };
  SwsContext* sws_ = nullptr;
  ScalerKey sws_key_;
  AVBufferPool* packed_pool_ = nullptr;
  int packed_width_ = 0, packed_height_ = 0;  // the output's size, when it is YV12
  // Frames downstream still holds in place; beyond a few, frames are copied again, so that
  // a consumer that keeps samples cannot make the decoder allocate without end.
  std::shared_ptr<std::atomic<int>> in_place_ = std::make_shared<std::atomic<int>>(0);
};

class AudioDecoder : public DecoderBase {
 public:
  AudioDecoder(LPUNKNOWN unk, REFCLSID clsid, LPCTSTR name);
  ~AudioDecoder() override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StopStreaming() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  template <const CLSID& C>
  static CUnknown* CreateAs(LPUNKNOWN unk, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new AudioDecoder(unk, C, "Audio Decoder");
  }

 protected:
  HRESULT deliver_frame(AVFrame* frame) override;
  void reset_times() override;
  // Formats this filter takes at all (the DMO wrapper narrows them).
  virtual bool takes(const StreamFormat&) { return true; }

 private:
  SwrContext* swr_ = nullptr;
  int out_channels_ = 0;
  bool have_time_ = false;
};

// The DMO wrapper: holds the WMA decoder DMO once initialised with it.
class DmoWrapper : public AudioDecoder, public IDMOWrapperFilter {
 public:
  DmoWrapper(LPUNKNOWN unk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT Init(REFCLSID dmo, REFCLSID category) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

 protected:
  bool takes(const StreamFormat& f) override;

 private:
  bool wma_ = false;
};

// Registration of the decoders: offered for every video and audio subtype; each takes the
// FOURCCs and format tags whose codec libavcodec decodes (CheckInputType).
inline const REGPINTYPES kAnyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
inline const REGPINTYPES kAnyAudio[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
inline const AMOVIESETUP_PIN kVideoDecoderPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kAnyVideo},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kAnyVideo},
};
inline const AMOVIESETUP_PIN kAudioDecoderPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kAnyAudio},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kAnyAudio},
};

}  // namespace qbx::dshow::av
