// libqbxcodecs.so: the filters installed beside the transcoder. All but the decoders are
// registered at MERIT_DO_NOT_USE, so intelligent connect never puts them in a graph.
#include "qbx_codecs.h"
#include "outside/production/codecs/mpeg_encoder.h"
#include "outside/production/codecs/mpeg_out_splitter.h"
#include "outside/production/codecs/null_renderer.h"
#include "outside/production/codecs/push_source.h"
#include "outside/production/codecs/sample_grabber.h"
#include "platform/dshow/ffmpeg/decoders.h"

using namespace qbx::codecs;
using qbx::dshow::av::AudioDecoder;
using qbx::dshow::av::kAnyAudio;
using qbx::dshow::av::kAnyVideo;
using qbx::dshow::av::kAudioDecoderPins;
using qbx::dshow::av::kVideoDecoderPins;
using qbx::dshow::av::VideoDecoder;

namespace {

// A single pin type whose major and minor types are both GUID_NULL, registered as matching any
// type; the grabber, push source and renderer pins share it.
const REGPINTYPES kAnyType[] = {{&GUID_NULL, &GUID_NULL}};

// The grabber passes any type through: its input names the output pin as its peer, and the output
// names the input.
const AMOVIESETUP_PIN kGrabberPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kAnyType},
};
// The video and audio push sources share this one output pin of any type, so only their class IDs
// and creation functions tell them apart.
const AMOVIESETUP_PIN kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyType}};
// The input is flagged as rendered, since the renderer has no output pin.
const AMOVIESETUP_PIN kRendererPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyType}};
// Each pin count given in a filter entry must equal the length of its pin array: two here, one for
// each source and the renderer, three for the encoder.
const AMOVIESETUP_FILTER kGrabber = {&CLSID_QbxSampleGrabber, u"Sample Grabber", MERIT_DO_NOT_USE, 2, kGrabberPins};
const AMOVIESETUP_FILTER kVideoPush = {&CLSID_VideoPushSource, u"Video Push Source", MERIT_DO_NOT_USE, 1,
                                       kSourcePins};
const AMOVIESETUP_FILTER kAudioPush = {&CLSID_AudioPushSource, u"Audio Push Source", MERIT_DO_NOT_USE, 1,
                                       kSourcePins};
const AMOVIESETUP_FILTER kNullRenderer = {&CLSID_EncoderNullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1,
                                          kRendererPins};

// The encoder output is registered only as an MPEG-2 program stream.
const REGPINTYPES kEncoderOut[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
// Both inputs allow zero instances, matching an encoder that runs with only video or only audio
// connected; their types come from the decoders' kAnyVideo and kAnyAudio.
const AMOVIESETUP_PIN kEncoderPins[] = {
    {u"Video In", FALSE, FALSE, TRUE, FALSE, &CLSID_NULL, u"Output", 1, kAnyVideo},
    {u"Audio In", FALSE, FALSE, TRUE, FALSE, &CLSID_NULL, u"Output", 1, kAnyAudio},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kEncoderOut},
};
const AMOVIESETUP_FILTER kEncoder = {&CLSID_MpegEncoder, u"MPEG Encoder", MERIT_DO_NOT_USE, 3, kEncoderPins};

const REGPINTYPES kSplitterIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
// The splitter registers just one output, of MPEG-1 audio payload, taking a program stream in.
const REGPINTYPES kSplitterOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const AMOVIESETUP_PIN kSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Audio", 1, kSplitterIn},
    {u"Audio", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kSplitterOut},
};
const AMOVIESETUP_FILTER kSplitter = {&CLSID_MpegOutSplitter, u"MPEG Out Splitter", MERIT_DO_NOT_USE, 2,
                                      kSplitterPins};

// The decoders reuse the pin tables of the shared ffmpeg decoders and register at MERIT_NORMAL, so
// intelligent connect may place them.
const AMOVIESETUP_FILTER kMpeg2Video = {&CLSID_Mpeg2VideoDecoder, u"MPEG-2 Video Decoder", MERIT_NORMAL, 2,
                                        kVideoDecoderPins};
const AMOVIESETUP_FILTER kMpeg2Audio = {&CLSID_Mpeg2AudioDecoder, u"MPEG Audio Decoder", MERIT_NORMAL, 2,
                                        kAudioDecoderPins};
const AMOVIESETUP_FILTER kDivx = {&CLSID_DivxDecoder, u"DivX Decoder", MERIT_NORMAL, 2, kVideoDecoderPins};

}  // namespace

// The class factory table of the DirectShow base classes: each entry ties a name and class ID to a
// creation function and the setup data registered for it. Both video decoders come from one class,
// told apart by the class ID given to CreateAs.
CFactoryTemplate g_Templates[] = {
    {u"Sample Grabber", &CLSID_QbxSampleGrabber, SampleGrabber::CreateInstance, nullptr, &kGrabber},
    {u"Video Push Source", &CLSID_VideoPushSource, PushSource::CreateVideo, nullptr, &kVideoPush},
    {u"Audio Push Source", &CLSID_AudioPushSource, PushSource::CreateAudio, nullptr, &kAudioPush},
    {u"Null Renderer", &CLSID_EncoderNullRenderer, ImmediateNullRenderer::CreateInstance, nullptr, &kNullRenderer},
    {u"MPEG Encoder", &CLSID_MpegEncoder, MpegEncoder::CreateInstance, nullptr, &kEncoder},
    {u"MPEG Out Splitter", &CLSID_MpegOutSplitter, MpegOutSplitter::CreateInstance, nullptr, &kSplitter},
    {u"MPEG-2 Video Decoder", &CLSID_Mpeg2VideoDecoder, VideoDecoder::CreateAs<CLSID_Mpeg2VideoDecoder>, nullptr,
     &kMpeg2Video},
    {u"MPEG Audio Decoder", &CLSID_Mpeg2AudioDecoder, AudioDecoder::CreateAs<CLSID_Mpeg2AudioDecoder>, nullptr,
     &kMpeg2Audio},
    {u"DivX Decoder", &CLSID_DivxDecoder, VideoDecoder::CreateAs<CLSID_DivxDecoder>, nullptr, &kDivx},
};
// Counted from the array itself, so the count stays right as entries are added or removed.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
