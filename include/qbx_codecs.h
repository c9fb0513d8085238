#pragma once
// The filters installed beside the transcoder: their classes and the interfaces the
// transcoder drives them through.
#include <cstdint>

#include "platform/dshow/dshow.h"

namespace qbx::codecs {

#define QBX_CODECS_GUID(name, text) inline constexpr GUID name = qbx::com::guid(text)

QBX_CODECS_GUID(CLSID_QbxSampleGrabber, "{8DABD59C-8738-4B31-8447-C19CE4EC343A}");
QBX_CODECS_GUID(CLSID_VideoPushSource, "{B8D19970-F05C-455D-BFAC-80C68CF1FB9A}");
QBX_CODECS_GUID(CLSID_AudioPushSource, "{C4C7B794-4322-43BD-9F57-684246DA97D6}");
QBX_CODECS_GUID(CLSID_MpegOutSplitter, "{441E5321-68F9-43A0-B230-D3C9A8DC04AE}");
QBX_CODECS_GUID(CLSID_EncoderNullRenderer, "{DCB58C81-FC0D-47FB-A5BA-A62D36771DC1}");
QBX_CODECS_GUID(CLSID_MpegEncoder, "{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}");
QBX_CODECS_GUID(CLSID_Mpeg2VideoDecoder, "{C251E640-2FF5-4DB1-8235-AB35BDCAF95E}");
QBX_CODECS_GUID(CLSID_Mpeg2AudioDecoder, "{C251E630-2FF5-4DB1-8235-AB35BDCAF95E}");
QBX_CODECS_GUID(CLSID_DivxDecoder, "{78766964-0000-0010-8000-00AA00389B71}");

QBX_CODECS_GUID(IID_IGrabberCallbacks, "{C8A1DA2B-1B15-4CA4-9DB7-A9F1073BA948}");
QBX_CODECS_GUID(IID_IVideoPushPin, "{24A96688-C72D-40CF-96B8-1A2392D97D25}");
QBX_CODECS_GUID(IID_IAudioPushPin, "{3C1BE6EF-CD00-46E7-90EA-8A0C4AF12A09}");

#undef QBX_CODECS_GUID

// Called on the streaming thread once per sample, with its times (valid only when
// times_valid); a failure drops that sample, which is then not passed on.
using GrabberSampleCallback = HRESULT (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          BOOL times_valid, void* context);
// Called once at the end of the stream, before the end is passed on.
using GrabberEndOfStreamCallback = HRESULT (*)(void* context);

struct IGrabberCallbacks : public IUnknown {
  // The type the input takes; GUID_NULL in the major, sub or format type takes any. An
  // empty record (all GUID_NULL) takes everything.
  virtual HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The input's connection type (VFW_E_NOT_CONNECTED before a connection); the caller
  // frees the record's format block.
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT SetSampleCallback(GrabberSampleCallback callback, void* context) = 0;
  virtual HRESULT SetEndOfStreamCallback(GrabberEndOfStreamCallback callback, void* context) = 0;
};

// The output pin's control, on both push sources (each answers its own IID).
struct IPushPinControl : public IUnknown {
  // The pin's one type; only while unconnected.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // Sends the sample downstream on the caller's thread, its actual length set first
  // (a negative length keeps the sample's own). Refused once stop was signalled, until
  // the next run.
  virtual HRESULT Deliver(IMediaSample* sample, LONG actual_length) = 0;
  // End of stream, once; samples are refused from then on until the next run.
  virtual HRESULT SignalStop() = 0;
};

}  // namespace qbx::codecs

namespace qbx::codecs {

inline constexpr GUID IID_IMCMpegVideoEncoder = qbx::com::guid("{C251E651-2FF5-4DB1-8235-AB35BDCAF95E}");
inline constexpr GUID IID_IMCMpegAudioEncoder = qbx::com::guid("{C251E652-2FF5-4DB1-8235-AB35BDCAF95E}");
inline constexpr GUID IID_IMCMpegMuxer = qbx::com::guid("{C251E653-2FF5-4DB1-8235-AB35BDCAF95E}");

// The encoder's settings records: every value of the transcoder's Video, Audio and Muxer
// keys under its own name, plus the frame rate. Bit rates in bits per second; the four
// video rates are kept as floating point.
struct MpegVideoSettings {
  int32_t write_sh;
  int32_t video_pulldown_flag;
  int32_t constant_bitrate;  // 1: constant, at bit_rate
  double bit_rate;
  double max_bit_rate;
  double avg_bit_rate;
  double min_bit_rate;
  int32_t mquant_value;
  int32_t vbv_buffer_size;  // units of 16 kbit
  int32_t constrparms;
  int32_t N;  // pictures per group
  int32_t M;  // distance between reference pictures (M - 1 B-pictures)
  int32_t ClosedGOP_Interval;
  int32_t fixed_vbv_delay;
  int32_t write_sec;
  int32_t min_frame_percent;
  int32_t pad_frame_percent;
  int32_t qt_noise_sensitivity;
  int32_t deinterlacing_mode;
  int32_t frame_rate_code;  // ISO/IEC 13818-2 frame_rate_code, 1 to 8
  double frame_rate;
  // The picture's display aspect as ISO/IEC 13818-2 aspect_ratio_information: 1 square
  // samples, 2 4:3, 3 16:9, 4 2.21:1; 0 takes it from the input (4:3 or 16:9, whichever
  // is nearer). The coded size alone does not give it: a halved height keeps it.
  int32_t aspect_ratio;
};

struct MpegAudioSettings {
  int32_t audio_mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  int32_t audio_layer;  // 2
  int32_t psych_model;
  int32_t audio_bitrate;  // kbit/s
  int32_t emphasis;
  int32_t error_protection;
  int32_t copyright;
  int32_t original;
};

struct MpegMuxerSettings {
  int32_t VBR_multiplex;
  int32_t sector_size;  // bytes per pack
  int32_t packets_per_pack;
  int32_t sectors_delay;
  int32_t video_delay_ms;
  int32_t audio1_delay_ms;
  int32_t audio2_delay_ms;
  int32_t audio1_buffer_size;
  int32_t audio2_buffer_size;
  int32_t video_buffer_size;
  int32_t user_mux_rate;  // bits per second; 0: the stream's own
  int32_t vcd_audio_pad;
  int32_t mux_SVCD_scan_offsets;
  int32_t align_sequence_headers;
  int32_t frame_timestamps;
  int32_t always_sys_header;
  int32_t write_pec;
  int32_t mux_start_time;
  int32_t mux_stop_time;
  int32_t reset_clocks;
  int32_t write_end_codes;
  int32_t set_broken_link;
};

// Each settings interface: load the defaults, read the record, write it (only while the
// encoder is stopped; a record with values it cannot encode is refused with E_INVALIDARG).
struct IMCMpegVideoEncoder : public IUnknown {
  virtual HRESULT LoadDefaults(int32_t profile, int32_t pal) = 0;
  virtual HRESULT GetSettings(MpegVideoSettings* settings) = 0;
  virtual HRESULT SetSettings(const MpegVideoSettings* settings) = 0;
};
struct IMCMpegAudioEncoder : public IUnknown {
  virtual HRESULT LoadDefaults(int32_t profile) = 0;
  virtual HRESULT GetSettings(MpegAudioSettings* settings) = 0;
  virtual HRESULT SetSettings(const MpegAudioSettings* settings) = 0;
};
struct IMCMpegMuxer : public IUnknown {
  virtual HRESULT LoadDefaults(int32_t profile) = 0;
  virtual HRESULT GetSettings(MpegMuxerSettings* settings) = 0;
  virtual HRESULT SetSettings(const MpegMuxerSettings* settings) = 0;
};

}  // namespace qbx::codecs
