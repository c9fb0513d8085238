#pragma once
// CFileTranscoder: one media file to MPEG through two graphs. The decode graph reads the
// file down to raw frames and audio, which two sample grabbers hand over; the encode graph
// takes them through two push sources into the MPEG encoder.
#include <atomic>
#include <string>
#include <thread>

#include "qbx_codecs.h"
#include "platform/com/com_ptr.h"
#include "transcoder/output_end.h"
#include "transcoder/sample_flow.h"
#include "transcoder/transcode_settings.h"

namespace qbx::transcoder {

using com::ComPtr;

// Source kinds, from the lower-cased name.
enum SourceKind : int { kKindAvi = 0, kKindWindowsMedia = 1, kKindDvrMs = 3 };
SourceKind source_kind(const std::string& name);

// One graph with its control interfaces and its running-object-table entry.
struct Graph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBasicAudio> audio;
  ComPtr<IBasicVideo> video;
  DWORD rot_cookie = 0;

  HRESULT create();
  // Registers the graph as "FilterGraph %08x pid %08x" (once).
  void register_rot();
  // Stops it, removes every filter and frees it; its table entry goes with it.
  void free();
};

// What the encode graph was built with.
struct PictureSize {
  DWORD width = 0, height = 0;  // the letterbox filter's output
  bool letterbox = false;       // the letterbox filter is used
  LONG vert_scale = 1, horz_scale = 1;
  bool scaled = false;          // the source was scaled down to go into it
};

class CFileTranscoder {
 public:
  CFileTranscoder();
  ~CFileTranscoder();
  CFileTranscoder(const CFileTranscoder&) = delete;
  CFileTranscoder& operator=(const CFileTranscoder&) = delete;

  HRESULT CanTranscode(const char* file_name);
  HRESULT ResetGraphs();

  // Control: every call from the client's thread (the seek thread also jumps).
  HRESULT Start();
  HRESULT Stop();
  HRESULT Pause();
  HRESULT Resume();
  HRESULT GetPosition(LONGLONG* time_now);
  HRESULT SetPosition(LONGLONG* time_now);
  HRESULT GetDuration(LONGLONG* total_time);
  HRESULT GetState(ULONG* state);
  HRESULT StartSeeking(char forward);
  HRESULT StopSeeking();
  HRESULT FastForward(double speed);
  HRESULT FastRewind(double speed);
  HRESULT NormalSpeed();
  HRESULT SetClock(unsigned char on);
  HRESULT SetAVSync(unsigned char on);
  void SetCallback(TranscoderDataCallback fn, std::uint8_t* context) { flow_.set_callback(fn, context); }

  SampleFlow& flow() { return flow_; }

  const TranscodeFileSettings& settings() const { return settings_; }
  IGraphBuilder* decode_graph() const { return decode_.builder.get(); }
  IGraphBuilder* encode_graph() const { return encode_.builder.get(); }
  DWORD width() const { return m_nWidth; }
  DWORD height() const { return m_nHeight; }
  REFERENCE_TIME time_per_frame() const { return m_rtTimePerFrame; }
  DWORD sample_rate() const { return m_nSampleRate; }
  DWORD bits_per_sample() const { return m_nBitsPerSample; }
  DWORD channels() const { return m_nChannels; }
  bool audio_only() const { return m_bAudioOnly; }
  bool dvr_ms() const { return m_bDVRMS; }
  LONGLONG duration() const { return m_llDuration; }

 private:
  HRESULT CreateGraphs();
  HRESULT FreeGraphs();
  void ClearSourceState();

  HRESULT AddSource(SourceKind kind, const std::u16string& name);
  HRESULT AddGrabber(bool video, bool set_type);
  HRESULT SetVideoGrabberType(const GUID& subtype);
  HRESULT ConnectVideoGrabber(IBaseFilter* from);
  HRESULT PrepareMediaAVI(const std::u16string& name);
  HRESULT PrepareMediaWM(const std::string& lower, const std::u16string& name);
  HRESULT PrepareMediaDVR(const std::u16string& name);
  HRESULT AddDivxDecoder();
  HRESULT ReadVideoGrabberType(bool take_time);
  HRESULT CheckAudio();
  HRESULT RegisterDecodeCallbacks(bool video);
  HRESULT FinishOpen();
  HRESULT BuildEncodeGraph();
  HRESULT PrepareEncoder();
  HRESULT PrepareAudioOnlyEncoder();
  HRESULT DetermineSeeking();
  HRESULT SignalPushStop();
  HRESULT StopGraph(Graph& graph);
  HRESULT Jump(double speed, bool forward);
  HRESULT RestartEncodeGraph();
  void SettleDecodeGraph();
  void SeekThread(bool forward);
  void EndSeekThread();

  static HRESULT VideoSampleCallback(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*);
  static HRESULT AudioSampleCallback(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*);
  static HRESULT EncoderSampleCallback(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*);
  static HRESULT VideoEndCallback(void*);
  static HRESULT AudioEndCallback(void*);
  static HRESULT EncoderEndCallback(void*);
  void OnDecodedEnd(bool video);
  void RearmAfterEnd();
  // While the encoder's last chunks are still on their way, a position at the end is told
  // just short of it.
  void HoldEnd(LONGLONG* position);

  TranscodeFileSettings settings_;
  DWORD scale_vert_setting_ = 0;  // bScaleVert as read; the processor check may set the live one
  bool com_entered_ = false;

  Graph decode_;
  Graph encode_;

  // Decode graph.
  ComPtr<IBaseFilter> m_pSource;
  ComPtr<IBaseFilter> m_pAviSplitter;
  ComPtr<IBaseFilter> m_pVideoDecoder;
  ComPtr<IBaseFilter> m_pDecryptVideo, m_pDecryptAudio;
  ComPtr<IBaseFilter> m_pMpeg2VideoDecoder, m_pMpeg2AudioDecoder;
  ComPtr<IBaseFilter> m_pVideoGrabber, m_pVideoNullRenderer;
  ComPtr<IBaseFilter> m_pAudioGrabber, m_pAudioNullRenderer;
  ComPtr<IBaseFilter> m_pWmaDecoder;

  // Encode graph.
  ComPtr<IBaseFilter> m_pVideoPushSource, m_pAudioPushSource;
  ComPtr<IPin> m_pVideoPushPin, m_pAudioPushPin;
  ComPtr<qbx::codecs::IPushPinControl> m_pVideoPushControl, m_pAudioPushControl;
  ComPtr<IBaseFilter> m_pLetterbox, m_pEncoder, m_pOutSplitter;
  ComPtr<IBaseFilter> m_pScaler;  // only for a source larger than the frame
  ComPtr<IBaseFilter> m_pEncoderGrabber, m_pEncoderNullRenderer;

  // What was learnt from the source.
  DWORD m_nHeight = 0;
  DWORD m_nWidth = 0;
  REFERENCE_TIME m_rtTimePerFrame = 0;
  double m_dEncodeFrameRate = 0;
  DWORD m_nSampleRate = 0, m_nBitsPerSample = 0, m_nChannels = 0;
  bool m_bAudioOnly = false;
  LONGLONG m_llDuration = 0;
  bool m_bDVRMS = false;
  // What the last open answered: only a file that opened whole can be started.
  HRESULT open_result_ = E_FAIL;
  int m_nFrameDistance = 0;

 public:
  // The encode graph's choices, for tests and the transcoder control.
  PictureSize output_size() const { return output_; }
  double encode_frame_rate() const { return m_dEncodeFrameRate; }
  int frame_distance() const { return m_nFrameDistance; }
  IBaseFilter* encoder() const { return m_pEncoder.get(); }
  IBaseFilter* letterbox() const { return m_pLetterbox.get(); }

 private:
  PictureSize output_;

  SampleFlow flow_;
  OutputEnd end_;
  bool debug_output_ = false;  // OutputTranscodeMedia as read at the last Start
  std::thread seek_thread_;
};

}  // namespace qbx::transcoder
