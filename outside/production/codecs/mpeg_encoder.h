#pragma once
// The MPEG encoder: video on pin 0, audio on pin 1, a DVD program stream (mpeg2video and
// mp2 in packs of the muxer's sector size) on pin 2. Input is copied at Receive and
// stamped by counting frames and samples: the input times are ignored, since the
// transcoder adds and drops frames. Each run from stopped starts a new stream; the end of
// stream on every connected input flushes everything and ends the output. An input that
// ends before the other leaves the other to go on alone, on the same time line. Without a
// connected video pin it encodes audio only. Sound comes as PCM of any common layout and
// rate; it is encoded at the source's rate when MPEG-1 Layer II has it, else at 48 kHz.
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "outside/production/codecs/ps_timeline.h"
#include "platform/dshow/ffmpeg/av_media_type.h"
#include "qbx_codecs.h"

namespace qbx::codecs {

class MpegEncoder;

class EncoderInputPin : public CBaseInputPin {
 public:
  EncoderInputPin(MpegEncoder* encoder, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  MpegEncoder* encoder_;
  bool video_;
};

class EncoderOutputPin : public CBaseOutputPin {
 public:
  EncoderOutputPin(MpegEncoder* encoder, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
};

class MpegEncoder : public CBaseFilter {
 public:
  MpegEncoder(LPUNKNOWN unk, HRESULT* phr);
  ~MpegEncoder() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // From the pins.
  HRESULT receive(bool video, IMediaSample* sample);
  HRESULT end_of_stream(bool video);
  // The stream cannot go on (the failure has gone to the graph): nothing more is encoded and
  // it gets no end.
  HRESULT fail();

  // The settings interfaces.
  struct VideoSettings : public IMCMpegVideoEncoder {
    MpegEncoder* owner;
    HRESULT QueryInterface(REFIID riid, void** object) override { return owner->GetOwner()->QueryInterface(riid, object); }
    ULONG AddRef() override { return owner->GetOwner()->AddRef(); }
    ULONG Release() override { return owner->GetOwner()->Release(); }
    HRESULT LoadDefaults(int32_t profile, int32_t pal) override;
    HRESULT GetSettings(MpegVideoSettings* settings) override;
    HRESULT SetSettings(const MpegVideoSettings* settings) override;
  };
  struct AudioSettings : public IMCMpegAudioEncoder {
    MpegEncoder* owner;
    HRESULT QueryInterface(REFIID riid, void** object) override { return owner->GetOwner()->QueryInterface(riid, object); }
    ULONG AddRef() override { return owner->GetOwner()->AddRef(); }
    ULONG Release() override { return owner->GetOwner()->Release(); }
    HRESULT LoadDefaults(int32_t profile) override;
    HRESULT GetSettings(MpegAudioSettings* settings) override;
    HRESULT SetSettings(const MpegAudioSettings* settings) override;
  };
  struct MuxerSettings : public IMCMpegMuxer {
    MpegEncoder* owner;
    HRESULT QueryInterface(REFIID riid, void** object) override { return owner->GetOwner()->QueryInterface(riid, object); }
    ULONG AddRef() override { return owner->GetOwner()->AddRef(); }
    ULONG Release() override { return owner->GetOwner()->Release(); }
    HRESULT LoadDefaults(int32_t profile) override;
    HRESULT GetSettings(MpegMuxerSettings* settings) override;
    HRESULT SetSettings(const MpegMuxerSettings* settings) override;
  };

 private:
  friend struct VideoSettings;
  friend struct AudioSettings;
  friend struct MuxerSettings;
  HRESULT open_stream();  // lazily, at the first sample of a run
  // The connected inputs' encoders, at the run from stopped: settings that they cannot take
  // fail the graph's run instead of ending the stream empty.
  HRESULT open_encoders();
  HRESULT open_video_encoder();
  HRESULT open_audio_encoder();
  // A multiplexer for the streams that go on; the encoders are open.
  HRESULT open_mux(bool video, bool audio);
  void free_mux();
  void close_stream();
  HRESULT finish_stream();
  // What one encoder still holds goes out; it takes nothing more this stream.
  HRESULT drain(bool video);
  // One input has ended while the other goes on: once the other reaches the ended one's
  // end, everything held so far goes out, and the rest of the other stream goes through a
  // multiplexer of its own.
  HRESULT go_on_alone(bool ended_video);
  HRESULT take_over();
  HRESULT encode(bool video, IMediaSample* sample);  // under stream_
  HRESULT encode_video(IMediaSample* sample);
  HRESULT encode_audio(IMediaSample* sample);
  HRESULT set_audio_input(const WAVEFORMATEX& wfx, const dshow::av::PcmLayout& layout);
  HRESULT convert_audio(const BYTE* data, int samples);
  HRESULT encode_audio_frames(bool flush);
  HRESULT send(AVCodecContext* ctx, AVStream* st, AVFrame* frame);
  static int write_packet(void* opaque, uint8_t* data, int size);
  int deliver(uint8_t* data, int size);

  CCritSec lock_;
  std::mutex stream_;  // the encoders and the muxer; both inputs' threads
  EncoderInputPin video_in_;
  EncoderInputPin audio_in_;
  EncoderOutputPin out_;
  VideoSettings video_settings_{};
  AudioSettings audio_settings_{};
  MuxerSettings muxer_settings_{};
  MpegVideoSettings video_{};
  MpegAudioSettings audio_{};
  MpegMuxerSettings muxer_{};

  bool open_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool video_ended_ = false, audio_ended_ = false;
  bool video_drained_ = false, audio_drained_ = false;
  AVFormatContext* mux_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  AVFrame* vframe_ = nullptr;
  AVBufferPool* vpool_ = nullptr;
  AVFrame* aframe_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int64_t frames_ = 0;   // video frames encoded this stream
  int64_t samples_ = 0;  // audio samples encoded this stream
  // Makes the input's sound the encoder's: 16-bit, the encoder's channels, a rate of
  // MPEG-1 Layer II.
  SwrContext* swr_ = nullptr;
  std::vector<int16_t> pcm_;  // audio waiting for a whole frame
  int in_block_ = 0;          // bytes per input sample of all channels
  bool in_widened_ = false;   // 24-bit input, widened to 32 bits into widened_
  std::vector<int32_t> widened_;

  // The stream's parts, one per multiplexer. Each multiplexer counts its times from the
  // first decoding time it is given; a later part is moved by how far its first one lies
  // beyond the first part's.
  PsTimeline timeline_;
  bool later_part_ = false;
  int64_t first_dts_ = AV_NOPTS_VALUE;  // the first part's, 90 kHz
  int64_t part_dts_ = AV_NOPTS_VALUE;   // this part's, until its first byte is out
  bool part_out_ = false;
  int64_t stream_end_[2] = {0, 0};      // where each stream's packets so far end (0 video, 1 audio)
  bool take_over_due_ = false;          // one stream ended; the other's own multiplexer is due
  int64_t take_over_at_ = 0;            // at the other's first packet from this decoding time
  bool going_on_video_ = false;         // the stream that goes on alone

};

}  // namespace qbx::codecs
