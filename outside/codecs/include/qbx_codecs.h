#pragma once
// The filters installed beside the transcoder: their classes and the interfaces the
// transcoder drives them through.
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
