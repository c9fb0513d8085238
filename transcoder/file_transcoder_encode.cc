// The encode graph: push sources, the optional letterbox filter, the MPEG encoder and the
// encoder grabber that hands each encoded chunk on.
#include "iletterbox.h"
#include "transcoder/encode_rules.h"
#include "transcoder/file_transcoder.h"
#include "transcoder/graph_utils.h"
#include "transcoder/picture_scaler.h"
#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

using namespace qbx::codecs;

// Returns an empty pointer both for a null filter and for a filter without the grabber interface;
// each caller checks for empty and turns it into its own TRE_*_ITF error.
ComPtr<IGrabberCallbacks> grabber(IBaseFilter* f) {
  ComPtr<IGrabberCallbacks> g;
  if (f) f->QueryInterface(IID_IGrabberCallbacks, g.put_void());
  return g;
}

// Filters are made in-process by default; only the MPEG encoder is also allowed as an in-process
// handler.
HRESULT make(REFCLSID clsid, ComPtr<IBaseFilter>& out, DWORD context = CLSCTX_INPROC_SERVER) {
  return CoCreateInstance(clsid, nullptr, context, IID_IBaseFilter, out.put_void());
}

// A push source added to the graph with its free output pin and the pin's control.
HRESULT add_push_source(IGraphBuilder* g, bool video, ComPtr<IBaseFilter>& filter, ComPtr<IPin>& pin,
                        ComPtr<IPushPinControl>& control) {
  // Each step has its own video or audio error code. A later failure leaves the filter already
  // created, and possibly added to the graph, in the caller's pointers.
  if (FAILED(make(video ? CLSID_VideoPushSource : CLSID_AudioPushSource, filter)))
    return video ? TRE_CREATE_VPUSH : TRE_CREATE_APUSH;
  if (FAILED(g->AddFilter(filter.get(), video ? u"Video Push Source" : u"Audio Push Source")))
    return video ? TRE_ADD_VPUSH : TRE_ADD_APUSH;
  if (FAILED(FindFreePin(filter.get(), PINDIR_OUTPUT, pin.put(), FORMAT_None)))
    return video ? TRE_VPUSH_PIN : TRE_APUSH_PIN;
  if (FAILED(pin.query(video ? IID_IVideoPushPin : IID_IAudioPushPin, control)))
    return video ? TRE_VIDEO_PUSH_PIN_ITF : TRE_AUDIO_PUSH_PIN_ITF;
  return S_OK;
}

}  // namespace

// The push sources copy the media types the decode graph's grabbers connected with, so the decode
// graph must be built and connected first. The chain built here runs push sources, encoder (and,
// for sound only, out splitter), encoder grabber, then null renderer.
HRESULT CFileTranscoder::BuildEncodeGraph() {
  encode_.register_rot();
  if (!encode_.builder || !encode_.events) return E_NOINTERFACE;
  IGraphBuilder* g = encode_.builder.get();
  const bool ntsc = settings_.bIsNTSC != 0;
  HRESULT hr;

  if (!m_bAudioOnly) {
    // The result is compared with S_OK, so any other success code also stops the build and is
    // passed up.
    if ((hr = add_push_source(g, true, m_pVideoPushSource, m_pVideoPushPin, m_pVideoPushControl)) != S_OK) return hr;
    auto vg = grabber(m_pVideoGrabber.get());
    if (!vg) return TRE_VIDEO_GRABBER_ITF;
    AM_MEDIA_TYPE mt{};
    if (FAILED(vg->GetConnectedMediaType(&mt))) return TRE_VIDEO_GRABBER_TYPE;
    REFERENCE_TIME tpf = effective_time_per_frame(m_rtTimePerFrame, ntsc);
    // A PAL output fed faster than 25 pictures a second is told it gets 25. For example, tpf
    // 333333 gives 10000000 / 333333 ≈ 30 > 25, so AvgTimePerFrame becomes 400000, which is 25
    // fps. The cbFormat checks keep the write inside the format block, and other format types are
    // left as they are.
    if (!ntsc && 10000000.0 / double(tpf) > 25 && mt.pbFormat) {
      if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame = 400000;
      else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame = 400000;
    }
    hr = m_pVideoPushControl->SetMediaType(&mt);
    // The grabber's format block is freed whether or not the push pin took the type.
    FreeMediaType(mt);
    if (FAILED(hr)) return TRE_VPUSH_TYPE;
  }

  // The audio push source is built for every file, sound-only or not, and its type comes from the
  // audio grabber; without that grabber the build fails.
  if ((hr = add_push_source(g, false, m_pAudioPushSource, m_pAudioPushPin, m_pAudioPushControl)) != S_OK) return hr;
  {
    auto ag = grabber(m_pAudioGrabber.get());
    if (!ag) return TRE_AUDIO_GRABBER_ITF;
    AM_MEDIA_TYPE mt{};
    if (FAILED(ag->GetConnectedMediaType(&mt))) return TRE_AUDIO_GRABBER_TYPE;
    hr = m_pAudioPushControl->SetMediaType(&mt);
    FreeMediaType(mt);
    if (FAILED(hr)) return TRE_APUSH_TYPE;
  }

  if ((hr = m_bAudioOnly ? PrepareAudioOnlyEncoder() : PrepareEncoder()) != S_OK) return hr;

  if (FAILED(make(CLSID_QbxSampleGrabber, m_pEncoderGrabber))) return TRE_CREATE_ENCODER_GRABBER;
  if (FAILED(g->AddFilter(m_pEncoderGrabber.get(), u"Encoder Grabber"))) return TRE_ADD_ENCODER_GRABBER;
  // With sound only, the encoded stream is taken from the out splitter behind the encoder;
  // otherwise it is taken straight from the encoder's output.
  IBaseFilter* upstream = m_bAudioOnly ? m_pOutSplitter.get() : m_pEncoder.get();
  {
    ComPtr<IPin> out;
    if (FAILED(FindFreePin(upstream, PINDIR_OUTPUT, out.put(), FORMAT_None)))
      return m_bAudioOnly ? TRE_SPLITTER_PIN : TRE_ENCODER_PIN;
    AM_MEDIA_TYPE mt{};
    out->ConnectionMediaType(&mt);  // not connected yet: stays empty, so any type is taken
    auto eg = grabber(m_pEncoderGrabber.get());
    if (!eg) {
      FreeMediaType(mt);
      return TRE_ENCODER_GRABBER_ITF;
    }
    hr = eg->SetAcceptedMediaType(&mt);
    FreeMediaType(mt);
    if (FAILED(hr)) return TRE_ENCODER_GRABBER_TYPE;
  }
  if (FAILED(make(CLSID_EncoderNullRenderer, m_pEncoderNullRenderer))) return TRE_CREATE_ENCODER_RENDERER;
  if (FAILED(g->AddFilter(m_pEncoderNullRenderer.get(), u"Encoder Null Renderer"))) return TRE_ADD_ENCODER_RENDERER;
  // The null renderer only ends the chain. Each encoded chunk reaches the client through the
  // grabber's sample callback, which gets this object as its context.
  if (FAILED(ConnectFilters(g, upstream, m_pEncoderGrabber.get(), FORMAT_None)))
    return m_bAudioOnly ? TRE_CONNECT_SPLITTER_EGRABBER : TRE_CONNECT_ENCODER_EGRABBER;
  if (FAILED(ConnectFilters(g, m_pEncoderGrabber.get(), m_pEncoderNullRenderer.get(), FORMAT_None)))
    return TRE_CONNECT_EGRABBER_RENDERER;
  auto eg = grabber(m_pEncoderGrabber.get());
  if (!eg) return TRE_ENCODER_GRABBER_ITF;
  if (FAILED(eg->SetSampleCallback(&EncoderSampleCallback, this))) return TRE_ENCODER_CALLBACK;
  // The result of the end-of-stream registration is not checked, unlike the sample callback's.
  eg->SetEndOfStreamCallback(&EncoderEndCallback, this);
  // An encoder that cannot go on reports it to the graph; the run's output then has no end.
  end_.watch(encode_.events.get());
  if (settings_.bEnumFilters) ShowGraphFilters(g);
  return S_OK;
}

// The steps run in order: add the encoder, plan the picture, run the processor check, build the
// video chain with its optional scaler and letterbox, connect the audio, then set up the encoder.
// The check writes to settings_.bScaleVert, so the halving persists into later builds.
HRESULT CFileTranscoder::PrepareEncoder() {
  IGraphBuilder* g = encode_.builder.get();
  const bool ntsc = settings_.bIsNTSC != 0;
  if (FAILED(make(settings_.CLSID_MainConceptMPEGEncoder, m_pEncoder, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
    return TRE_CREATE_ENCODER;
  if (FAILED(g->AddFilter(m_pEncoder.get(), u"Main Concept Mpeg Encoder"))) return TRE_ADD_ENCODER;

  const PicturePlan plan = plan_picture(settings_.bLetterbox != 0, ntsc, m_bDVRMS, m_nWidth, m_nHeight);
  DWORD W = plan.frame.width, H = plan.frame.height;
  bool halve = false;
  HRESULT hr = processor_check(settings_, ntsc, plan.need, plan.check_height, &halve);
  if (FAILED(hr)) return hr;
  if (halve) settings_.bScaleVert = 1;

  // Reset first, so a build that fails part way reports no earlier choice.
  output_ = {};
  if (plan.letterbox) {
    if (FAILED(make(CLSID_ZelLetterbox, m_pLetterbox))) return TRE_CREATE_LETTERBOX;
    if (FAILED(g->AddFilter(m_pLetterbox.get(), u"Letterbox Filter"))) return TRE_ADD_LETTERBOX;
    ComPtr<ILetterbox> lb;
    if (FAILED(m_pLetterbox.query(IID_ILetterbox, lb))) return TRE_LETTERBOX_ITF;
    LONG vert = 1, horz = 1;
    // For example, a 720x480 frame with bScaleVert set gives vert 2 and H 240. With bScaleHorz
    // set, a picture 352 wide (≤ 360) gives horz 2 and W 360, while one 400 wide keeps W at 720.
    if (settings_.bScaleVert) {
      vert = 2;
      H /= 2;
    }
    // The filter drops no columns: halving the width needs a picture that fits the half.
    if (settings_.bScaleHorz && plan.picture_width <= W / 2) {
      horz = 2;
      W /= 2;
    }
    // A wide DVR-MS frame is never output under 480 lines. For example, 720 wide and halved to 240
    // goes back to 480, and the vertical scale stays 2.
    if (m_bDVRMS && W > 640 && H < 480) H = 480;
    lb->SetVertScale(vert);
    lb->SetHorzScale(horz);
    lb->SetOutputWidth(LONG(W));
    lb->SetOutputHeight(LONG(H));
    output_ = {W, H, true, vert, horz, plan.scaled};
    IBaseFilter* into_letterbox = m_pVideoPushSource.get();
    // Creating, adding or connecting the scaler reports the letterbox's error codes.
    if (plan.scaled) {
      // Larger than the frame: scaled down before the letterbox places it.
      m_pScaler = ComPtr<IBaseFilter>::adopt(
          PictureScaler::Create(LONG(plan.picture_width), LONG(plan.picture_height)));
      if (!m_pScaler) return TRE_CREATE_LETTERBOX;
      if (FAILED(g->AddFilter(m_pScaler.get(), u"Picture Scaler"))) return TRE_ADD_LETTERBOX;
      if (FAILED(ConnectFilters(g, m_pVideoPushSource.get(), m_pScaler.get(), FORMAT_None)))
        return TRE_CONNECT_VPUSH_LETTERBOX;
      into_letterbox = m_pScaler.get();
    }
    if (FAILED(ConnectFilters(g, into_letterbox, m_pLetterbox.get(), FORMAT_None)))
      return TRE_CONNECT_VPUSH_LETTERBOX;
    if (FAILED(ConnectFilters(g, m_pLetterbox.get(), m_pEncoder.get(), FORMAT_None)))
      return TRE_CONNECT_LETTERBOX_ENCODER;
  } else {
    output_ = {m_nWidth, m_nHeight, false, 1, 1, false};
    if (FAILED(ConnectFilters(g, m_pVideoPushSource.get(), m_pEncoder.get(), FORMAT_None)))
      return TRE_CONNECT_VPUSH_ENCODER;
  }
  // Video and audio both go into the one encoder, which muxes them.
  if (FAILED(ConnectFilters(g, m_pAudioPushSource.get(), m_pEncoder.get(), FORMAT_None)))
    return TRE_CONNECT_APUSH_ENCODER;

  ComPtr<IMCMpegVideoEncoder> video;
  ComPtr<IMCMpegAudioEncoder> audio;
  ComPtr<IMCMpegMuxer> muxer;
  if (FAILED(m_pEncoder.query(settings_.IID_IMCMpegVideoEncoder, video))) return TRE_ENCODER_VIDEO_ITF;
  if (FAILED(m_pEncoder.query(settings_.IID_IMCMpegAudioEncoder, audio))) return TRE_ENCODER_AUDIO_ITF;
  if (FAILED(m_pEncoder.query(settings_.IID_IMCMpegMuxer, muxer))) return TRE_ENCODER_MUXER_ITF;
  // Each of the three parts loads its defaults and has them read back. apply_encoder_settings
  // adjusts them, frame rate and aspect are overridden from the plan, and then they are written
  // back. The Set calls' results are not checked.
  video->LoadDefaults(0, ntsc ? 0 : 1);
  audio->LoadDefaults(0);
  muxer->LoadDefaults(0);
  MpegVideoSettings vs{};
  MpegAudioSettings as{};
  MpegMuxerSettings ms{};
  video->GetSettings(&vs);
  audio->GetSettings(&as);
  muxer->GetSettings(&ms);
  apply_encoder_settings(vs, as, ms);
  FrameRateChoice rate = choose_frame_rate(ntsc, m_rtTimePerFrame);
  vs.frame_rate_code = rate.code;
  vs.frame_rate = rate.rate;
  vs.aspect_ratio = plan.aspect;
  // Kept for encode_frame_rate() and frame_distance().
  m_dEncodeFrameRate = rate.rate;
  m_nFrameDistance = rate.distance;
  video->SetSettings(&vs);
  audio->SetSettings(&as);
  muxer->SetSettings(&ms);
  return S_OK;
}

// The encoder is used for its audio and muxer parts only. Its audio input is taken as pin index 1,
// connected from the push source's pin 0 without a type search. vs stays zeroed apart from what
// apply_encoder_settings writes, and it is never given to the encoder.
HRESULT CFileTranscoder::PrepareAudioOnlyEncoder() {
  IGraphBuilder* g = encode_.builder.get();
  if (FAILED(make(settings_.CLSID_MainConceptMPEGEncoder, m_pEncoder, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
    return TRE_CREATE_ENCODER;
  if (FAILED(g->AddFilter(m_pEncoder.get(), u"Main Concept Mpeg Audio Encoder"))) return TRE_ADD_ENCODER;
  {
    // A missing pin on either side reports the same connect error as a refused connection.
    ComPtr<IPin> out(ComPtr<IPin>::adopt(GetPinByIndex(m_pAudioPushSource.get(), 0)));
    ComPtr<IPin> in(ComPtr<IPin>::adopt(GetPinByIndex(m_pEncoder.get(), 1)));
    if (!out || !in || FAILED(g->Connect(out.get(), in.get()))) return TRE_CONNECT_APUSH_ENCODER;
  }
  ComPtr<IMCMpegAudioEncoder> audio;
  ComPtr<IMCMpegMuxer> muxer;
  MpegVideoSettings vs{};
  MpegAudioSettings as{};
  MpegMuxerSettings ms{};
  if (FAILED(m_pEncoder.query(settings_.IID_IMCMpegAudioEncoder, audio))) return TRE_ENCODER_AUDIO_ITF;
  audio->LoadDefaults(0);
  audio->GetSettings(&as);
  if (FAILED(m_pEncoder.query(settings_.IID_IMCMpegMuxer, muxer))) return TRE_ENCODER_MUXER_ITF;
  muxer->LoadDefaults(0);
  muxer->GetSettings(&ms);
  apply_encoder_settings(vs, as, ms);
  audio->SetSettings(&as);
  muxer->SetSettings(&ms);
  // Creating and adding the out splitter share one error code.
  if (FAILED(make(CLSID_MpegOutSplitter, m_pOutSplitter))) return TRE_OUT_SPLITTER;
  if (FAILED(g->AddFilter(m_pOutSplitter.get(), u"MPEG Out Splitter"))) return TRE_OUT_SPLITTER;
  if (FAILED(ConnectFilters(g, m_pEncoder.get(), m_pOutSplitter.get(), FORMAT_None)))
    return TRE_CONNECT_ENCODER_SPLITTER;
  return S_OK;
}

}  // namespace qbx::transcoder
