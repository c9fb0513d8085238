// libqbxavroles.so: Windows' own source, splitter, decoder and renderer roles on FFmpeg,
// made by CLSID; the graph finds them through the registry like any installed filter.
#include "platform/dshow/ffmpeg/av_log.h"
#include "platform/dshow/ffmpeg/decoders.h"
#include "platform/dshow/ffmpeg/misc_filters.h"
#include "platform/dshow/ffmpeg/network_source.h"
#include "platform/dshow/ffmpeg/sources.h"

using namespace qbx::dshow::av;

namespace {

// libav*'s messages go to our debugger output from the first use of this module on.
void init_module(BOOL loading, const CLSID*) {
  // Of the templates below, only the first names this hook, so libav* logging is routed when that
  // entry is loaded.
  if (loading) route_av_log();
}

// Normal merit with two pin entries taken from kVideoDecoderPins; the audio decoder below is built
// the same way.
const AMOVIESETUP_FILTER kVideoDecoder = {&CLSID_QbxVideoDecoder, u"Video Decoder", MERIT_NORMAL, 2,
                                          kVideoDecoderPins};
const AMOVIESETUP_FILTER kAudioDecoder = {&CLSID_QbxAudioDecoder, u"Audio Decoder", MERIT_NORMAL, 2,
                                          kAudioDecoderPins};

// The input pin takes an AVI byte stream; the outputs offer video and audio with GUID_NULL
// subtypes, which registration reads as any subtype.
const REGPINTYPES kAviIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const REGPINTYPES kAviOut[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
// Fields in order: name, rendered, output, zero, many, connects-to filter and pin, type count,
// types. The second entry is an output that may be one of many.
const AMOVIESETUP_PIN kAviPins[] = {
    {u"input pin", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kAviIn},
    {u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, u"input pin", 2, kAviOut},
};
const AMOVIESETUP_FILTER kAviSplitter = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviPins};

}  // namespace

// Entries without a setup pointer register no pin or merit data; the graph can still create them
// by CLSID.
CFactoryTemplate g_Templates[] = {
    {u"File Source (Async.)", &CLSID_AsyncReader, AsyncFileSource::CreateInstance, init_module},
    {u"AVI Splitter", &CLSID_AviSplitter, AviSplitter::CreateInstance, nullptr, &kAviSplitter},
    {u"WM ASF Reader", &CLSID_WMAsfReader, FileDemuxSource::CreateAsfReader},
    {u"Stream Buffer Source", &CLSID_StreamBufferSource, FileDemuxSource::CreateStreamBufferSource},
    {u"Decrypt/Tag", &CLSID_DVRMSDecrypter, PassThrough::CreateInstance},
    {u"Null Renderer", &CLSID_NullRenderer, NullRenderer::CreateInstance},
    {u"DMO Wrapper Filter", &CLSID_DMOWrapperFilter, DmoWrapper::CreateInstance},
    {u"Video Decoder", &CLSID_QbxVideoDecoder, VideoDecoder::CreateInstance, nullptr, &kVideoDecoder},
    {u"Audio Decoder", &CLSID_QbxAudioDecoder, AudioDecoder::CreateInstance, nullptr, &kAudioDecoder},
    {u"Windows Media Source Filter", &CLSID_WmaNetworkSource, NetworkDemuxSource::CreateInstance},
    {u"ASF ACM Handler", &CLSID_AsfAcmHandler, AsfAudioHandler::CreateInstance},
};
// Derived from the array, so adding a template needs no count change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
