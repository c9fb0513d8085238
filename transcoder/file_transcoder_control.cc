// Running, pausing, stopping and seeking the two graphs, and the seek thread of trick play.
#include <chrono>
#include <cmath>
#include <limits>

#include "common/shared_names.h"
#include "platform/base/debug_log.h"
#include "transcoder/file_transcoder.h"
#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

constexpr DWORD kStateQueryMs = 10;
constexpr DWORD kPauseWaitMs = 2000;
constexpr DWORD kStopWaitMs = 500;
constexpr double kSeekJumpSeconds = qbx::names::kTrickJumpSeconds;
constexpr LONGLONG kUnitsPerSecond = 10000000;  // media time counts 100 ns
// The longest jump whose count of 100 ns fits in a LONGLONG (about 29,000 years).
constexpr double kMaxJumpSeconds = double(std::numeric_limits<LONGLONG>::max() / kUnitsPerSecond);
constexpr int kSeekRestMs = 250;
// Longer than a picture takes to come after a jump, even from a slow file.
constexpr int kSeekFrameWaitMs = 3000;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Speeds are jumps in seconds; a jump's count of 100 ns must fit in a LONGLONG.
bool jump_fits(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= kMaxJumpSeconds; }

}  // namespace

HRESULT CFileTranscoder::Start() {
  if (flow_.state != kStopped) return E_FAIL;
  // A file that did not open leaves at most part of a graph, which would run without ever
  // delivering a byte: the open's failure is the answer (S_FALSE, unencodable, is one too).
  if (open_result_ != S_OK) return FAILED(open_result_) ? open_result_ : E_FAIL;
  if (!decode_.control) return E_NOINTERFACE;
  debug_output_ = read_output_transcode_media() != 0;
  if (debug_output_) {
    flow_.close_shadow();
    if (settings_.bWriteShadow) flow_.open_shadow(shadow_file_path());
  }
  flow_.reset_sync();
  flow_.sound_ended = false;
  end_.reset();
  flow_.stopping = false;
  flow_.seeking = false;
  // Running before the decode graph starts, so that its first samples are kept; the encode
  // graph runs first, as its push sources refuse samples while stopped.
  flow_.state = kRunning;
  HRESULT result = S_OK;
  if (!encode_.control || FAILED(encode_.control->Run()))
    result = TRE_RUN_ENCODE_GRAPH;
  else if (FAILED(decode_.control->Run()))
    result = TRE_RUN_DECODE_GRAPH;
  if (FAILED(result)) {
    // Nothing stays running or open: Stop on a stopped transcoder does nothing.
    flow_.state = kStopped;
    decode_.control->Stop();
    if (encode_.control) encode_.control->Stop();
    if (debug_output_) flow_.close_shadow();
  }
  return result;
}

HRESULT CFileTranscoder::Pause() {
  if (flow_.state != kRunning) return E_FAIL;
  if (!decode_.control) return E_NOINTERFACE;
  HRESULT hr = decode_.control->Pause();
  if (FAILED(hr)) return TRE_PAUSE_DECODE_GRAPH;
  if (hr == S_FALSE) {
    OAFilterState state = 0;
    hr = decode_.control->GetState(LONG(kPauseWaitMs), &state);
    if (FAILED(hr)) return hr;
  }
  flow_.state = kPaused;
  return S_OK;
}

HRESULT CFileTranscoder::Resume() {
  if (flow_.state != kPaused) return E_FAIL;
  if (!decode_.control) return E_NOINTERFACE;
  if (FAILED(decode_.control->Run())) return TRE_RUN_DECODE_GRAPH;
  flow_.state = kRunning;
  return S_OK;
}

// Audio first, then video; a push source that was not built is skipped.
HRESULT CFileTranscoder::SignalPushStop() {
  if (m_pAudioPushSource) {
    if (!m_pAudioPushControl) return TRE_AUDIO_PUSH_PIN_ITF;
    HRESULT hr = m_pAudioPushControl->SignalStop();
    if (FAILED(hr)) return hr;
  }
  if (m_pVideoPushSource) {
    if (!m_pVideoPushControl) return TRE_VIDEO_PUSH_PIN_ITF;
    HRESULT hr = m_pVideoPushControl->SignalStop();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CFileTranscoder::StopGraph(Graph& graph) {
  if (!graph.control) return S_OK;
  OAFilterState state = 0;
  if (SUCCEEDED(graph.control->GetState(LONG(kStateQueryMs), &state)) && state != State_Stopped) {
    graph.control->Stop();
    HRESULT hr = graph.control->GetState(LONG(kStopWaitMs), &state);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SignalPushStop())) return hr;
  }
  return S_OK;
}

HRESULT CFileTranscoder::Stop() {
  if (flow_.state == kStopped) return S_OK;
  if (!decode_.control) return E_NOINTERFACE;
  flow_.stopping = true;
  flow_.seeking = false;
  EndSeekThread();
  HRESULT hr = SignalPushStop();
  if (FAILED(hr)) return hr;
  for (IBaseFilter* f : {m_pVideoNullRenderer.get(), m_pAudioNullRenderer.get(), m_pVideoGrabber.get(),
                         m_pAudioGrabber.get(), m_pDecryptVideo.get(), m_pDecryptAudio.get(), m_pSource.get(),
                         m_pAviSplitter.get()})
    if (f) f->Stop();
  if (FAILED(hr = StopGraph(decode_))) return hr;
  if (FAILED(hr = StopGraph(encode_))) return hr;
  // Closed once the encoder's last chunks, which the stop signal flushes, are in it.
  if (debug_output_ && settings_.bWriteShadow) flow_.close_shadow();
  // The decoder's buffer goes back before its graph runs or goes again.
  flow_.release_picture();
  flow_.state = kStopped;
  flow_.stopping = false;
  flow_.seeking = false;
  return S_OK;
}

HRESULT CFileTranscoder::GetPosition(LONGLONG* time_now) {
  if (!time_now || !decode_.seeking) return E_POINTER;
  if (FAILED(decode_.seeking->GetCurrentPosition(time_now))) return TRE_GET_POSITION;
  HoldEnd(time_now);
  return S_OK;
}

HRESULT CFileTranscoder::SetPosition(LONGLONG* time_now) {
  if (flow_.state != kPaused && !flow_.seeking) return E_FAIL;
  if (!time_now || !decode_.seeking) return E_POINTER;
  LONGLONG at = *time_now < 0 ? 0 : *time_now;
  RearmAfterEnd();
  // The sound may flow again from here. The pictures went on alone past its end, so V and A
  // no longer count the same stretch: both start again. A position past the sound's end
  // brings its end again, and until then A stays zero, which checks nothing.
  if (flow_.sound_ended.exchange(false)) flow_.reset_sync();
  if (FAILED(decode_.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
    return TRE_SET_POSITION;
  return S_OK;
}

HRESULT CFileTranscoder::GetDuration(LONGLONG* total_time) {
  if (!total_time) return E_POINTER;
  *total_time = m_llDuration;
  return S_OK;
}

HRESULT CFileTranscoder::GetState(ULONG* state) {
  if (!state || !decode_.control) return E_POINTER;
  OAFilterState s = 0;
  HRESULT hr = decode_.control->GetState(LONG(kStateQueryMs), &s);
  if (FAILED(hr)) return TRE_GET_STATE;
  *state = ULONG(s);
  return hr;
}

HRESULT CFileTranscoder::FastForward(double speed) { return Jump(speed, true); }

HRESULT CFileTranscoder::FastRewind(double speed) { return Jump(speed, false); }

HRESULT CFileTranscoder::Jump(double speed, bool forward) {
  if (!jump_fits(speed)) return E_INVALIDARG;
  if (flow_.state != kPaused || !flow_.seeking) return E_FAIL;
  if (!decode_.seeking) return E_NOINTERFACE;
  LONGLONG now = 0;
  if (FAILED(decode_.seeking->GetCurrentPosition(&now))) return TRE_GET_POSITION;
  const auto jump = LONGLONG(speed * double(kUnitsPerSecond));
  LONGLONG at = 0;
  // So must the position it leads to.
  if (forward ? __builtin_add_overflow(now, jump, &at) : __builtin_sub_overflow(now, jump, &at)) return E_INVALIDARG;
  // Before the start is the start (SetPosition takes it as 0).
  return SetPosition(&at);
}

HRESULT CFileTranscoder::NormalSpeed() {
  if (!decode_.seeking) return E_POINTER;
  return decode_.seeking->SetRate(1.0);
}

HRESULT CFileTranscoder::SetClock(unsigned char on) {
  for (Graph* g : {&decode_, &encode_}) {
    if (!g->builder) return E_NOINTERFACE;
    HRESULT hr;
    if (on) {
      hr = g->builder->SetDefaultSyncSource();
    } else {
      ComPtr<IMediaFilter> filter;
      hr = g->builder.query(IID_IMediaFilter, filter);
      if (SUCCEEDED(hr)) hr = filter->SetSyncSource(nullptr);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CFileTranscoder::SetAVSync(unsigned char on) {
  if (flow_.state != kPaused) return E_FAIL;
  if (!on) {
    settings_.bAVSync = 0;
    flow_.set_av_sync(false);
  } else if (!settings_.bAVSync || !flow_.av_sync()) {
    settings_.bAVSync = 1;
    flow_.set_av_sync(true);
    flow_.reset_sync();
  }
  return S_OK;
}

// ---- trick play ----

HRESULT CFileTranscoder::StartSeeking(char forward) {
  if (flow_.state != kPaused) return E_FAIL;
  // One thread at a time: a new call starts the jumps again, in its direction.
  EndSeekThread();
  SettleDecodeGraph();
  HRESULT hr = RestartEncodeGraph();
  if (FAILED(hr)) return hr;
  flow_.seeking = true;
  seek_thread_ = std::thread(&CFileTranscoder::SeekThread, this, forward != 0);
  return S_OK;
}

// The paused decode graph may still be bringing the picture of the place it was last set
// to (the client's position, the last seek thread's jump, the pause). Taken once the
// seeking flag is set, it would be this seek's first picture, and the client would see the
// last one again. Once every renderer holds its sample or has ended, each stream's thread
// waits there and nothing comes until a jump flushes the graph. A graph that does not
// settle in time is traced, and seeking goes on.
void CFileTranscoder::SettleDecodeGraph() {
  OAFilterState state = 0;
  if (decode_.control && decode_.control->GetState(LONG(kSeekFrameWaitMs), &state) == VFW_S_STATE_INTERMEDIATE)
    qbx::base::trace("transcoder: decode graph not settled before seeking\n");
}

// The encoder holds the last half second or so of what it was given: the end of the play,
// or pictures of the other direction, which would reach the client after the first jump's
// and be taken for it. Stopped, it drops them; run again, it starts a new stream, whose
// first picture (the first jump's) is an I-frame.
HRESULT CFileTranscoder::RestartEncodeGraph() {
  if (!encode_.control) return S_OK;
  encode_.control->Stop();
  end_.reset();
  return FAILED(encode_.control->Run()) ? TRE_RUN_ENCODE_GRAPH : S_OK;
}

HRESULT CFileTranscoder::StopSeeking() {
  if (flow_.state != kPaused || !flow_.seeking) return E_FAIL;
  flow_.seeking = false;
  EndSeekThread();
  return S_OK;
}

void CFileTranscoder::EndSeekThread() {
  flow_.seeking = false;
  if (seek_thread_.joinable()) seek_thread_.join();
}

void CFileTranscoder::SeekThread(bool forward) {
  while (flow_.seeking) {
    flow_.video_seen = false;
    // A file without sound has no audio sample to wait for.
    flow_.audio_seen = !m_pAudioGrabber;
    if (forward)
      FastForward(kSeekJumpSeconds);
    else
      FastRewind(kSeekJumpSeconds);
    // A jump to the end of the file brings no picture: the wait is bounded.
    for (int waited = 0; flow_.seeking && !(flow_.video_seen && flow_.audio_seen) && waited < kSeekFrameWaitMs;
         waited += kSeekWaitStepMs)
      sleep_ms(kSeekWaitStepMs);
    for (int rest = 0; rest < kSeekRestMs && flow_.seeking; rest += 10) sleep_ms(10);
  }
}

}  // namespace qbx::transcoder
