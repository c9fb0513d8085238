/*
 * Opens a media file in a decode graph and decides whether it can be transcoded. CanTranscode
 * tears down and rebuilds both graphs, clears the per-file fields and picks a preparation path
 * from the name: Windows Media, DVR-MS or AVI. Each path adds a source, any decoders, and a sample
 * grabber with a null renderer for each stream. It then reads the connected picture size and wave
 * format into member fields, registers the static sample callbacks with this object as their
 * context and ends in FinishOpen. FinishOpen builds the encode graph and hands those fields to
 * flow_. FreeGraphs detaches every grabber callback before the filters are released.
 */
#include "transcoder/file_transcoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/com/moniker.h"
#include "platform/com/runtime.h"
#include "platform/dshow/dmo.h"
#include "transcoder/encode_rules.h"
#include "transcoder/graph_utils.h"
#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

using namespace qbx::codecs;

// The platform's source, splitter and decoder classes.
constexpr CLSID CLSID_AsyncReader = qbx::com::guid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
constexpr CLSID CLSID_WMAsfReader = qbx::com::guid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
constexpr CLSID CLSID_StreamBufferSource = qbx::com::guid("{C9F5FE02-F851-4EB5-99EE-AD602AF1E619}");
constexpr CLSID CLSID_AviSplitter = qbx::com::guid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
constexpr CLSID CLSID_DVRMSDecrypter = qbx::com::guid("{C4C4C4F2-0049-4E2B-98FB-9537F6CE516D}");

// Packs four characters with the first in the lowest byte, the order a biCompression code has in
// memory.
constexpr DWORD fourcc(char a, char b, char c, char d) {
  return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}

void debug_line(const std::string& text) { qbx::base::debug_output(text); }

template <typename T>
HRESULT create(REFCLSID clsid, ComPtr<T>& out, REFIID iid) {
  // The object is created in-process; on failure `out` is left empty through put_void.
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.put_void());
}

HRESULT create_filter(REFCLSID clsid, ComPtr<IBaseFilter>& out) { return create(clsid, out, IID_IBaseFilter); }

// A null filter, or one without the grabber interface, yields an empty pointer, which callers
// report as an interface error.
ComPtr<IGrabberCallbacks> grabber_of(IBaseFilter* f) {
  ComPtr<IGrabberCallbacks> g;
  if (f) f->QueryInterface(IID_IGrabberCallbacks, g.put_void());
  return g;
}

// The picture of a connected video type: VideoInfo with a whole header, or VideoInfo2.
struct Picture {
  bool ok = false;
  BITMAPINFOHEADER bmi{};
  REFERENCE_TIME time_per_frame = 0;
};
// ok is set only when the format block is non-null and large enough for its header; any other
// format type leaves ok false, which ReadVideoGrabberType turns into S_FALSE.
Picture picture_of(const AM_MEDIA_TYPE& mt) {
  Picture p;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    p = {true, vih->bmiHeader, vih->AvgTimePerFrame};
  } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    p = {true, vih->bmiHeader, vih->AvgTimePerFrame};
  }
  return p;
}

// Only A to Z change, so the bytes of UTF-8 text pass through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A negative biHeight marks a top-down picture; the negation is done in unsigned arithmetic, so
// even the most negative LONG does not overflow: -480 gives 480.
DWORD abs_height(LONG h) { return h < 0 ? DWORD(0) - DWORD(h) : DWORD(h); }

}  // namespace

// The extensions are searched anywhere in the first 260 characters, not only at the end, and
// Windows Media is tested first: "clip.wmv.avi" counts as Windows Media, and ".dvr-ms" matches
// ".dvr".
SourceKind source_kind(const std::string& name) {
  std::string lower = lower_ascii(name.substr(0, 260));
  if (lower.find(".asf") != std::string::npos || lower.find(".wma") != std::string::npos ||
      lower.find(".wmv") != std::string::npos)
    return kKindWindowsMedia;
  if (lower.find(".dvr") != std::string::npos) return kKindDvrMs;
  return kKindAvi;
}

// ---- Graph ----

HRESULT Graph::create() {
  // Any failed creation or query frees what was made, so the graph is either whole or empty.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, builder.put_void())) ||
      FAILED(builder.query(IID_IMediaControl, control)) || FAILED(builder.query(IID_IMediaSeeking, seeking)) ||
      FAILED(builder.query(IID_IMediaEventEx, events)) || FAILED(builder.query(IID_IBasicAudio, audio)) ||
      FAILED(builder.query(IID_IBasicVideo, video))) {
    free();
    return TRE_CREATE_GRAPH;
  }
  return S_OK;
}

void Graph::register_rot() {
  // Registering twice is skipped, and any failure below leaves rot_cookie at 0, so free has
  // nothing to revoke.
  if (!builder || rot_cookie) return;
  ComPtr<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, rot.put()))) return;
  char name[64];
  std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(builder.get())), static_cast<unsigned>(getpid()));
  std::u16string wide = qbx::base::utf8_to_utf16(name);
  ComPtr<IMoniker> moniker;
  if (FAILED(CreateItemMoniker(u"!", wide.c_str(), moniker.put()))) return;
  // With ROTFLAGS_REGISTRATIONKEEPSALIVE the table holds a reference to the builder until the
  // Revoke in free.
  rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, builder.get(), moniker.get(), &rot_cookie);
}

void Graph::free() {
  // The notify window is cleared and the graph stopped before any filter is removed, so no event
  // is posted while it is taken apart.
  if (events) events->SetNotifyWindow(0, 0, 0);
  events.reset();
  if (control) control->Stop();
  if (builder) {
    // The filters are collected first, so the enumeration is finished before the graph's filter
    // list changes.
    std::vector<ComPtr<IBaseFilter>> all;
    ComPtr<IEnumFilters> filters;
    if (SUCCEEDED(builder->EnumFilters(filters.put())) && filters) {
      ComPtr<IBaseFilter> f;
      ULONG fetched = 0;
      while (filters->Next(1, f.put(), &fetched) == S_OK && fetched == 1) all.push_back(f);
    }
    for (auto& f : all) builder->RemoveFilter(f.get());
  }
  if (rot_cookie) {
    ComPtr<IRunningObjectTable> rot;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.put()))) rot->Revoke(rot_cookie);
    rot_cookie = 0;
  }
  control.reset();
  seeking.reset();
  audio.reset();
  video.reset();
  builder.reset();
}

// ---- construction and reset ----

CFileTranscoder::CFileTranscoder() {
  // CoUninitialize in the destructor is paired only with a successful CoInitialize.
  com_entered_ = SUCCEEDED(CoInitialize(nullptr));
  if (FAILED(CreateGraphs())) FreeGraphs();
  settings_ = load_file_settings();
  // The loaded bScaleVert is kept aside so that ClearSourceState can put it back for each new
  // file.
  scale_vert_setting_ = settings_.bScaleVert;
}

CFileTranscoder::~CFileTranscoder() {
  // The seek thread is ended before the graphs it may use are released.
  EndSeekThread();
  FreeGraphs();
  if (com_entered_) CoUninitialize();
}

HRESULT CFileTranscoder::CreateGraphs() {
  // The encode graph is not created when the decode graph fails; callers free whatever was made.
  HRESULT hr = decode_.create();
  if (FAILED(hr)) return hr;
  return encode_.create();
}

HRESULT CFileTranscoder::FreeGraphs() {
  HRESULT result = S_OK;
  EndSeekThread();
  // The decode graph's events are cut and both graphs stopped before any callback is cleared or
  // filter released.
  if (decode_.events) decode_.events->SetNotifyWindow(0, 0, 0);
  decode_.events.reset();
  if (decode_.control) decode_.control->Stop();
  if (encode_.control) encode_.control->Stop();
  // Clearing a grabber's callbacks before it is released stops samples from reaching this object
  // during teardown; a grabber without the interface records an error, but teardown goes on and
  // only the first error is returned.
  auto clear = [&](IBaseFilter* f, HRESULT code) {
    if (!f) return;
    auto g = grabber_of(f);
    if (!g) {
      if (SUCCEEDED(result)) result = code;
      return;
    }
    g->SetSampleCallback(nullptr, nullptr);
    g->SetEndOfStreamCallback(nullptr, nullptr);
  };
  clear(m_pVideoGrabber.get(), TRE_VIDEO_GRABBER_ITF);
  clear(m_pAudioGrabber.get(), TRE_AUDIO_GRABBER_ITF);
  decode_.free();
  for (auto* f : {&m_pSource, &m_pAviSplitter, &m_pVideoDecoder, &m_pDecryptVideo, &m_pDecryptAudio,
                  &m_pMpeg2VideoDecoder, &m_pMpeg2AudioDecoder, &m_pVideoGrabber, &m_pVideoNullRenderer,
                  &m_pAudioGrabber, &m_pAudioNullRenderer, &m_pWmaDecoder})
    f->reset();
  // The encoder grabber is cleared only after the decode graph and its filters are gone, and
  // before the encode graph is freed.
  clear(m_pEncoderGrabber.get(), TRE_ENCODER_GRABBER_ITF);
  end_.watch(nullptr);
  encode_.free();
  m_pVideoPushControl.reset();
  m_pAudioPushControl.reset();
  m_pVideoPushPin.reset();
  m_pAudioPushPin.reset();
  for (auto* f : {&m_pVideoPushSource, &m_pAudioPushSource, &m_pLetterbox, &m_pScaler, &m_pEncoder, &m_pOutSplitter,
                  &m_pEncoderGrabber, &m_pEncoderNullRenderer})
    f->reset();
  flow_.set_pins(nullptr, nullptr);
  // The graphs are stopped and gone.
  flow_.state = kStopped;
  flow_.stopping = false;
  return result;
}

HRESULT CFileTranscoder::ResetGraphs() {
  // The graphs are freed before being recreated, and freed again when recreation fails, so a
  // failed reset leaves no half-built graph.
  FreeGraphs();
  HRESULT hr = CreateGraphs();
  if (FAILED(hr)) FreeGraphs();
  return hr;
}

void CFileTranscoder::ClearSourceState() {
  m_nHeight = m_nWidth = 0;
  m_rtTimePerFrame = 0;
  m_dEncodeFrameRate = 0;
  m_nSampleRate = m_nBitsPerSample = m_nChannels = 0;
  m_bAudioOnly = false;
  m_bDVRMS = false;
  m_llDuration = 0;
  m_nFrameDistance = 0;
  settings_.bScaleVert = scale_vert_setting_;
  output_ = {};
}

// ---- opening a file ----

HRESULT CFileTranscoder::CanTranscode(const char* file_name) {
  if (!file_name) return E_POINTER;
  // open_result_ reads E_FAIL while the graphs are reset, then E_NOINTERFACE, which is returned
  // when either builder is missing.
  open_result_ = E_FAIL;
  ResetGraphs();
  ClearSourceState();
  open_result_ = E_NOINTERFACE;
  if (!decode_.builder || !encode_.builder) return open_result_;
  std::string name(file_name);
  std::u16string wide = qbx::base::utf8_to_utf16(name);
  switch (source_kind(name)) {
    case kKindWindowsMedia:
      // The Windows Media path gets the lowercased name so that it can look for ".wma" itself.
      open_result_ = PrepareMediaWM(lower_ascii(name.substr(0, 260)), wide);
      break;
    case kKindDvrMs:
      open_result_ = PrepareMediaDVR(wide);
      break;
    default:
      open_result_ = PrepareMediaAVI(wide);
      break;
  }
  return open_result_;
}

HRESULT CFileTranscoder::AddSource(SourceKind kind, const std::u16string& name) {
  const CLSID& clsid = kind == kKindWindowsMedia ? CLSID_WMAsfReader
                       : kind == kKindDvrMs      ? CLSID_StreamBufferSource
                                                 : CLSID_AsyncReader;
  // The source class follows the kind: the ASF reader, the stream-buffer source or the async
  // reader; Windows Media failures get their own error codes.
  if (FAILED(create_filter(clsid, m_pSource)))
    return kind == kKindWindowsMedia ? TRE_CREATE_WM_SOURCE : TRE_CREATE_SOURCE;
  if (FAILED(decode_.builder->AddFilter(m_pSource.get(), u"Source File Reader"))) return TRE_ADD_SOURCE;
  ComPtr<IFileSourceFilter> file;
  if (FAILED(m_pSource.query(IID_IFileSourceFilter, file))) return TRE_FILE_SOURCE_ITF;
  if (FAILED(file->Load(name.c_str(), nullptr)))
    return kind == kKindWindowsMedia ? TRE_LOAD_WM_FILE : TRE_LOAD_FILE;
  return S_OK;
}

// The grabber of one stream and its null renderer; set_type: its accepted type too.
HRESULT CFileTranscoder::AddGrabber(bool video, bool set_type) {
  auto& grabber = video ? m_pVideoGrabber : m_pAudioGrabber;
  auto& renderer = video ? m_pVideoNullRenderer : m_pAudioNullRenderer;
  // Each stream adds its grabber, then the grabber's accepted type when set_type is true, then its
  // null renderer; the first failure returns a code for that step and stream.
  if (FAILED(create_filter(CLSID_QbxSampleGrabber, grabber)))
    return video ? TRE_CREATE_VIDEO_GRABBER : TRE_CREATE_AUDIO_GRABBER;
  if (FAILED(decode_.builder->AddFilter(grabber.get(), video ? u"Video Grabber" : u"Audio Grabber")))
    return video ? TRE_ADD_VIDEO_GRABBER : TRE_ADD_AUDIO_GRABBER;
  if (set_type) {
    auto g = grabber_of(grabber.get());
    if (!g) return video ? TRE_VIDEO_GRABBER_ITF : TRE_AUDIO_GRABBER_ITF;
    AM_MEDIA_TYPE mt{};
    mt.majortype = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
    // Video as the decoders give it (YV12), which the letterbox and the encoder take as it
    // is; RGB32 only where YV12 cannot be had (ConnectVideoGrabber).
    mt.subtype = video ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_PCM;
    if (FAILED(g->SetAcceptedMediaType(&mt))) return video ? TRE_VIDEO_GRABBER_TYPE : TRE_APUSH_TYPE;
  }
  if (FAILED(create_filter(CLSID_NullRenderer, renderer)))
    return video ? TRE_CREATE_VIDEO_RENDERER : TRE_CREATE_AUDIO_RENDERER;
  if (FAILED(decode_.builder->AddFilter(renderer.get(), video ? u"Video Null Renderer" : u"Audio Null Renderer")))
    return video ? TRE_ADD_VIDEO_RENDERER : TRE_ADD_AUDIO_RENDERER;
  return S_OK;
}

HRESULT CFileTranscoder::SetVideoGrabberType(const GUID& subtype) {
  auto g = grabber_of(m_pVideoGrabber.get());
  if (!g) return TRE_VIDEO_GRABBER_ITF;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  return FAILED(g->SetAcceptedMediaType(&mt)) ? TRE_VIDEO_GRABBER_TYPE : S_OK;
}

// Decoded video into the video grabber: YV12 when the chain gives it, else RGB32.
HRESULT CFileTranscoder::ConnectVideoGrabber(IBaseFilter* from) {
  // The accepted type is set before each attempt; when YV12 fails the grabber is switched to
  // RGB32, and the second connection's result is returned as it is.
  IGraphBuilder* g = decode_.builder.get();
  HRESULT hr = SetVideoGrabberType(MEDIASUBTYPE_YV12);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(ConnectFilters(g, from, m_pVideoGrabber.get(), FORMAT_None))) return S_OK;
  if (FAILED(hr = SetVideoGrabberType(MEDIASUBTYPE_RGB32))) return hr;
  return ConnectFilters(g, from, m_pVideoGrabber.get(), FORMAT_None);
}

// The video grabber's connected picture: size always, time per frame when asked.
HRESULT CFileTranscoder::ReadVideoGrabberType(bool take_time) {
  // Callers compare the result with S_OK, so the S_FALSE of an unknown format type stops the open
  // too; a negative width is stored as 0.
  auto g = grabber_of(m_pVideoGrabber.get());
  if (!g) return TRE_VIDEO_GRABBER_ITF;
  AM_MEDIA_TYPE mt{};
  if (FAILED(g->GetConnectedMediaType(&mt))) return TRE_VIDEO_GRABBER_TYPE;
  Picture p = picture_of(mt);
  FreeMediaType(mt);
  if (!p.ok) return S_FALSE;
  m_nHeight = abs_height(p.bmi.biHeight);
  m_nWidth = DWORD(p.bmi.biWidth < 0 ? 0 : p.bmi.biWidth);
  if (take_time) m_rtTimePerFrame = p.time_per_frame;
  return S_OK;
}

HRESULT CFileTranscoder::CheckAudio() {
  // The rate, size and channel fields are stored even when the format is refused; a format block
  // that is too short leaves them at 0, so audio_encodable refuses it and S_FALSE is returned, as
  // for any other format type.
  auto g = grabber_of(m_pAudioGrabber.get());
  if (!g) return TRE_AUDIO_GRABBER_ITF;
  AM_MEDIA_TYPE mt{};
  if (FAILED(g->GetConnectedMediaType(&mt))) return TRE_AUDIO_GRABBER_TYPE;
  HRESULT hr = S_FALSE;
  if (mt.formattype == FORMAT_WaveFormatEx) {
    WORD tag = 0;
    if (mt.cbFormat >= sizeof(WAVEFORMATEX) && mt.pbFormat) {
      auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      m_nSampleRate = wfx->nSamplesPerSec;
      m_nBitsPerSample = wfx->wBitsPerSample;
      m_nChannels = wfx->nChannels;
      tag = wfx->wFormatTag;
    }
    if (audio_encodable(tag, m_nSampleRate, m_nBitsPerSample, m_nChannels)) hr = S_OK;
  }
  FreeMediaType(mt);
  return hr;
}

HRESULT CFileTranscoder::RegisterDecodeCallbacks(bool video) {
  // The video end-of-stream registration's result is not checked; audio is always registered, and
  // only its sample callback's failure is reported.
  if (video) {
    auto g = grabber_of(m_pVideoGrabber.get());
    if (!g) return TRE_VIDEO_GRABBER_ITF;
    if (FAILED(g->SetSampleCallback(&VideoSampleCallback, this))) return TRE_VIDEO_CALLBACK;
    g->SetEndOfStreamCallback(&VideoEndCallback, this);
  }
  auto g = grabber_of(m_pAudioGrabber.get());
  if (!g) return TRE_AUDIO_GRABBER_ITF;
  if (FAILED(g->SetSampleCallback(&AudioSampleCallback, this))) return TRE_AUDIO_CALLBACK;
  g->SetEndOfStreamCallback(&AudioEndCallback, this);
  return S_OK;
}

// Last steps of every kind: the filter list, the encode graph, seeking.
HRESULT CFileTranscoder::FinishOpen() {
  // Any result other than S_OK from BuildEncodeGraph, S_FALSE included, ends the open before the
  // pins are given to flow_.
  if (settings_.bEnumFilters) ShowGraphFilters(decode_.builder.get());
  HRESULT hr = BuildEncodeGraph();
  if (hr != S_OK) return hr;
  flow_.set_pins(m_pVideoPushControl.get(), m_pAudioPushControl.get());
  FlowFormat format;
  format.frame_rate = m_dEncodeFrameRate;
  // A frame distance of zero or below is passed on as 0.
  format.distance = m_nFrameDistance > 0 ? std::uint32_t(m_nFrameDistance) : 0;
  format.sample_rate = m_nSampleRate;
  format.bits_per_sample = m_nBitsPerSample;
  format.channels = m_nChannels;
  format.bAVSync = settings_.bAVSync;
  format.nWait4Video = settings_.nWait4Video;
  flow_.set_format(format);
  return DetermineSeeking();
}

HRESULT CFileTranscoder::DetermineSeeking() {
  DWORD caps = 0;
  // The duration is read only when the graph says it can give one; otherwise m_llDuration stays 0
  // and the open still succeeds.
  if (decode_.seeking && SUCCEEDED(decode_.seeking->GetCapabilities(&caps)) && (caps & AM_SEEKING_CanGetDuration))
    return decode_.seeking->GetDuration(&m_llDuration);
  return S_OK;
}

HRESULT CFileTranscoder::AddDivxDecoder() {
  if (FAILED(create_filter(CLSID_DivxDecoder, m_pVideoDecoder))) return E_FAIL;
  return decode_.builder->AddFilter(m_pVideoDecoder.get(), u"DivX Decoder");
}

HRESULT CFileTranscoder::PrepareMediaAVI(const std::u16string& name) {
  decode_.register_rot();
  debug_line("***PrepareMediaAVI");
  // The AVI path needs a source, a splitter and a splitter output of each type; a file with no
  // audio stream is refused.
  if (!decode_.builder || !decode_.events) return E_NOINTERFACE;
  IGraphBuilder* g = decode_.builder.get();
  HRESULT hr = AddSource(kKindAvi, name);
  if (FAILED(hr)) return hr;
  if (FAILED(create_filter(CLSID_AviSplitter, m_pAviSplitter))) return TRE_CREATE_AVI_SPLITTER;
  if (FAILED(g->AddFilter(m_pAviSplitter.get(), u"AVI Splitter"))) return TRE_ADD_AVI_SPLITTER;
  if (FAILED(ConnectFilters(g, m_pSource.get(), m_pAviSplitter.get(), FORMAT_None))) return TRE_CONNECT_SOURCE_SPLITTER;

  AM_MEDIA_TYPE* audio_type = nullptr;
  hr = GetPinPreferredMediaType(m_pAviSplitter.get(), PINDIR_OUTPUT, MEDIATYPE_Audio, &audio_type);
  // The audio type is only probed; it is freed before its result is checked.
  if (audio_type) DeleteMediaType(audio_type);
  if (FAILED(hr)) return hr;  // no audio: cannot be transcoded
  AM_MEDIA_TYPE* video_type = nullptr;
  hr = GetPinPreferredMediaType(m_pAviSplitter.get(), PINDIR_OUTPUT, MEDIATYPE_Video, &video_type);
  if (FAILED(hr)) return hr;
  // Only VideoInfo video goes on; any other format type returns S_FALSE, which ends the open.
  if (video_type->formattype != FORMAT_VideoInfo) {
    DeleteMediaType(video_type);
    return S_FALSE;
  }
  if (video_type->cbFormat >= sizeof(VIDEOINFOHEADER) && video_type->pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(video_type->pbFormat);
    DWORD compression = vih->bmiHeader.biCompression;
    m_nHeight = abs_height(vih->bmiHeader.biHeight);
    m_nWidth = DWORD(vih->bmiHeader.biWidth < 0 ? 0 : vih->bmiHeader.biWidth);
    m_rtTimePerFrame = vih->AvgTimePerFrame;
    char line[96];
    std::snprintf(line, sizeof line, "---Loading biCompression(%08lx) %c%c%c%c %d x %d\n",
                  static_cast<unsigned long>(compression), char(compression), char(compression >> 8),
                  char(compression >> 16), char(compression >> 24), int(m_nWidth), int(m_nHeight));
    debug_line(line);
    DeleteMediaType(video_type);
    // These compression codes are refused at once, and the graphs are reset so nothing half-built
    // is kept.
    if (compression == fourcc('M', 'P', '4', '2') || compression == fourcc('H', '2', '6', '4') ||
        compression == fourcc('M', 'P', 'G', '4')) {
      ResetGraphs();
      return TRE_VIDEO_UNSUPPORTED;
    }
    char subtype[48];
    // The compression code becomes the first part of a subtype GUID string; 0x12345678 gives
    // "12345678-0000-0010-8000-00AA00389B71".
    std::snprintf(subtype, sizeof subtype, "%08lx-0000-0010-8000-00AA00389B71", static_cast<unsigned long>(compression));
    AddDecoderForSubtype(g, subtype, m_pVideoDecoder.put());
  } else {
    DeleteMediaType(video_type);
  }

  if ((hr = AddGrabber(true, true)) != S_OK) return hr;
  if ((hr = AddGrabber(false, true)) != S_OK) return hr;
  // When the splitter cannot reach the grabber as either YV12 or RGB32, a DivX decoder is put
  // between them, and the file is refused if that fails too.
  if (FAILED(ConnectVideoGrabber(m_pAviSplitter.get()))) {
    AddDivxDecoder();
    if (!m_pVideoDecoder || FAILED(ConnectFilters(g, m_pAviSplitter.get(), m_pVideoDecoder.get(), FORMAT_None)) ||
        FAILED(ConnectVideoGrabber(m_pVideoDecoder.get())))
      return TRE_VIDEO_UNSUPPORTED;
  }
  if (FAILED(ConnectFilters(g, m_pAviSplitter.get(), m_pAudioGrabber.get(), FORMAT_None)))
    return TRE_CONNECT_SPLITTER_AGRABBER;
  // Only the size is read from the grabber here; the time per frame stays as the splitter's header
  // gave it.
  if ((hr = ReadVideoGrabberType(false)) != S_OK) return hr;
  if ((hr = CheckAudio()) != S_OK) return hr;
  if (FAILED(ConnectFilters(g, m_pVideoGrabber.get(), m_pVideoNullRenderer.get(), FORMAT_None)))
    return TRE_CONNECT_VGRABBER_RENDERER;
  if (FAILED(ConnectFilters(g, m_pAudioGrabber.get(), m_pAudioNullRenderer.get(), FORMAT_None)))
    return TRE_CONNECT_AGRABBER_RENDERER;
  if ((hr = RegisterDecodeCallbacks(true)) != S_OK) return hr;
  return FinishOpen();
}

HRESULT CFileTranscoder::PrepareMediaWM(const std::string& lower, const std::u16string& name) {
  if (!decode_.builder || !decode_.events) return E_NOINTERFACE;
  IGraphBuilder* g = decode_.builder.get();
  HRESULT hr = AddSource(kKindWindowsMedia, name);
  if (FAILED(hr)) return hr;
  debug_line("WMV@1");
  ComPtr<IGraphConfig> config;
  // Every filter in the graph's cache is removed before the reader's pins are probed.
  if (SUCCEEDED(decode_.builder.query(IID_IGraphConfig, config))) {
    debug_line("WMV@2");
    ComPtr<IEnumFilters> cached;
    if (SUCCEEDED(config->EnumCacheFilter(cached.put())) && cached) {
      debug_line("WMV@3");
      ComPtr<IBaseFilter> f;
      ULONG fetched = 0;
      while (cached->Next(1, f.put(), &fetched) == S_OK && fetched == 1) {
        config->RemoveFilterFromCache(f.get());
        debug_line("---Remove cached filter");
      }
    }
  }
  AM_MEDIA_TYPE* type = nullptr;
  hr = GetPinPreferredMediaType(m_pSource.get(), PINDIR_OUTPUT, MEDIATYPE_Audio, &type);
  if (type) DeleteMediaType(type);
  // A source with no audio stream is refused; video is optional.
  if (FAILED(hr)) return hr;
  type = nullptr;
  bool has_video = SUCCEEDED(GetPinPreferredMediaType(m_pSource.get(), PINDIR_OUTPUT, MEDIATYPE_Video, &type));
  if (type) DeleteMediaType(type);
  // ".wma" anywhere in the name makes the file audio-only even when a video stream exists.
  m_bAudioOnly = lower.find(".wma") != std::string::npos || !has_video;

  // The reader's pins are picked by their type; the grabbers take what they are offered.
  ComPtr<IPin> audio_pin;
  // The search result is not checked, so audio_pin may be empty; the audio connection below then
  // reports the failure.
  FindFreePin(m_pSource.get(), PINDIR_OUTPUT, audio_pin.put(), MEDIATYPE_Audio);
  if ((hr = AddGrabber(false, true)) != S_OK) return hr;
  if (!m_bAudioOnly) {
    if ((hr = AddGrabber(true, true)) != S_OK) return hr;
    ComPtr<IPin> video_pin;
    FindFreePin(m_pSource.get(), PINDIR_OUTPUT, video_pin.put(), MEDIATYPE_Video);
    // When the video pin cannot reach the grabber as YV12, the grabber is switched to RGB32 and
    // the whole source filter is connected to it.
    if (FAILED(ConnectFilters(g, video_pin.get(), m_pVideoGrabber.get(), FORMAT_None))) {
      auto vg = grabber_of(m_pVideoGrabber.get());
      if (!vg) return TRE_VIDEO_GRABBER_ITF;
      AM_MEDIA_TYPE mt{};
      mt.majortype = MEDIATYPE_Video;
      mt.subtype = MEDIASUBTYPE_RGB32;
      if (FAILED(vg->SetAcceptedMediaType(&mt))) return TRE_VPUSH_TYPE;
      if (FAILED(ConnectFilters(g, m_pSource.get(), m_pVideoGrabber.get(), FORMAT_None))) return TRE_CONNECT_VIDEO_CHAIN;
    }
    if ((hr = ReadVideoGrabberType(true)) != S_OK) return hr;
  }
  if (m_bAudioOnly) {
    ComPtr<IDMOWrapperFilter> dmo;
    bool made = SUCCEEDED(create_filter(CLSID_DMOWrapperFilter, m_pWmaDecoder)) &&
                SUCCEEDED(m_pWmaDecoder.query(IID_IDMOWrapperFilter, dmo)) &&
                SUCCEEDED(dmo->Init(CLSID_WMADecoderDMO, DMOCATEGORY_AUDIO_DECODER)) &&
                SUCCEEDED(g->AddFilter(m_pWmaDecoder.get(), u"WMA Decoder"));
    // For audio-only files a WMA decoder is put between the reader and the grabber; once it is
    // made, both links must connect.
    if (made && (FAILED(ConnectFilters(g, audio_pin.get(), m_pWmaDecoder.get(), FORMAT_None)) ||
                 FAILED(ConnectFilters(g, m_pWmaDecoder.get(), m_pAudioGrabber.get(), FORMAT_None))))
      return TRE_CONNECT_AUDIO_CHAIN;
  } else if (FAILED(ConnectFilters(g, audio_pin.get(), m_pAudioGrabber.get(), FORMAT_None))) {
    return TRE_CONNECT_AUDIO_CHAIN;
  }
  if ((hr = CheckAudio()) != S_OK) return hr;
  if (!m_bAudioOnly) {
    if (FAILED(ConnectFilters(g, m_pVideoGrabber.get(), m_pVideoNullRenderer.get(), FORMAT_None)))
      return TRE_CONNECT_VGRABBER_RENDERER;
  }
  if (FAILED(ConnectFilters(g, m_pAudioGrabber.get(), m_pAudioNullRenderer.get(), FORMAT_None)))
    return TRE_CONNECT_AGRABBER_RENDERER;
  if ((hr = RegisterDecodeCallbacks(!m_bAudioOnly)) != S_OK) return hr;
  return FinishOpen();
}

HRESULT CFileTranscoder::PrepareMediaDVR(const std::u16string& name) {
  debug_line("***PrepareMediaDVR2");
  decode_.register_rot();
  // The flag is set before anything can fail, so it stays set even when the open is refused.
  m_bDVRMS = true;
  if (!decode_.builder || !decode_.events) return E_NOINTERFACE;
  IGraphBuilder* g = decode_.builder.get();
  HRESULT hr = AddSource(kKindDvrMs, name);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> audio_pin, video_pin;
  if (FAILED(hr = FindFreePin(m_pSource.get(), PINDIR_OUTPUT, audio_pin.put(), MEDIATYPE_Audio))) return hr;
  if (FAILED(hr = FindFreePin(m_pSource.get(), PINDIR_OUTPUT, video_pin.put(), MEDIATYPE_Video))) return hr;

  if (FAILED(create_filter(CLSID_DVRMSDecrypter, m_pDecryptVideo)) ||
      FAILED(create_filter(CLSID_DVRMSDecrypter, m_pDecryptAudio)))
    return TRE_CREATE_DECRYPTER;
  if (FAILED(g->AddFilter(m_pDecryptVideo.get(), u"Decrypt Video")) ||
      FAILED(g->AddFilter(m_pDecryptAudio.get(), u"Decrypt Audio")))
    return TRE_ADD_DECRYPTER;
  // The audio link's result is not checked; a failure shows up in the chain below.
  ConnectFilters(g, audio_pin.get(), m_pDecryptAudio.get(), FORMAT_None);
  if (FAILED(hr = ConnectFilters(g, video_pin.get(), m_pDecryptVideo.get(), FORMAT_None))) return hr;

  if (FAILED(create_filter(CLSID_Mpeg2AudioDecoder, m_pMpeg2AudioDecoder))) return TRE_CREATE_VIDEO_GRABBER;
  if (FAILED(g->AddFilter(m_pMpeg2AudioDecoder.get(), u"MainConcept Audio decoder"))) return TRE_ADD_VIDEO_GRABBER;
  debug_line("@@@Use default DVR-MS filter");
  if (FAILED(create_filter(CLSID_Mpeg2VideoDecoder, m_pMpeg2VideoDecoder))) return TRE_CREATE_VIDEO_GRABBER;
  if (FAILED(g->AddFilter(m_pMpeg2VideoDecoder.get(), u"MainConcept Video decoder"))) return TRE_ADD_VIDEO_GRABBER;

  // No accepted type is set, so the grabbers take whatever the MPEG-2 decoders give.
  if ((hr = AddGrabber(true, false)) != S_OK) return hr;
  if ((hr = AddGrabber(false, false)) != S_OK) return hr;
  const std::pair<IBaseFilter*, IBaseFilter*> chain[] = {
      {m_pDecryptAudio.get(), m_pMpeg2AudioDecoder.get()}, {m_pMpeg2AudioDecoder.get(), m_pAudioGrabber.get()},
      {m_pAudioGrabber.get(), m_pAudioNullRenderer.get()}, {m_pDecryptVideo.get(), m_pMpeg2VideoDecoder.get()},
      {m_pMpeg2VideoDecoder.get(), m_pVideoGrabber.get()}, {m_pVideoGrabber.get(), m_pVideoNullRenderer.get()},
  };
  // Audio links come first, then video, each running decrypter, decoder, grabber, renderer; any
  // failed link returns the same code.
  for (const auto& [from, to] : chain)
    if (FAILED(ConnectFilters(g, from, to, FORMAT_None))) return TRE_CONNECT_VIDEO_CHAIN;
  // Here the time per frame is taken from the grabber's connected type.
  if ((hr = ReadVideoGrabberType(true)) != S_OK) return hr;
  if ((hr = CheckAudio()) != S_OK) return hr;
  if ((hr = RegisterDecodeCallbacks(true)) != S_OK) return hr;
  return FinishOpen();
}

// ---- sample callbacks ----

HRESULT CFileTranscoder::VideoSampleCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                                             void* context) {
  // The context is the object registered in RegisterDecodeCallbacks; without one the sample is
  // refused.
  if (!context) return E_FAIL;
  static_cast<CFileTranscoder*>(context)->flow_.on_video(sample);
  return S_OK;
}
HRESULT CFileTranscoder::AudioSampleCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                                             void* context) {
  if (!context) return E_FAIL;
  static_cast<CFileTranscoder*>(context)->flow_.on_audio(sample);
  return S_OK;
}
HRESULT CFileTranscoder::EncoderSampleCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                                               void* context) {
  if (!context) return E_FAIL;
  auto* self = static_cast<CFileTranscoder*>(context);
  // end_ brackets the encoded sample, so whatever flow_ does with it falls inside one chunk.
  self->end_.chunk_begin();
  self->flow_.on_encoded(sample);
  self->end_.chunk_end();
  return S_OK;
}

}  // namespace qbx::transcoder
