// The radio player's graphs: building, playing, moving on at the end of an entry, and
// tearing down.
#include <cstring>

#include "iradiosource.h"
#include "qbx_codecs.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/dshow/dmo.h"
#include "transcoder/graph_utils.h"
#include "transcoder/radio_player.h"
#include "transcoder/transcode_settings.h"

namespace qbx::transcoder {

namespace {

// The Windows Media network source and its ASF audio handler (MMS links).
constexpr CLSID CLSID_WmaRadioSource = com::guid("{6B6D0800-9ADA-11D0-A520-00A0D10129C0}");
constexpr CLSID CLSID_AsfAcmHandler = com::guid("{B9D1F321-C401-11D0-A520-000000000000}");
constexpr DWORD kAnyContext = 0x17;
constexpr DWORD kInprocOrHandler = 3;

// Creates a filter by CLSID in the given context and asks for its IBaseFilter, which lands in out.
HRESULT make(REFCLSID clsid, DWORD context, ComPtr<IBaseFilter>& out) {
  return CoCreateInstance(clsid, nullptr, context, IID_IBaseFilter, out.put_void());
}

}  // namespace

// Static entry the grabber calls for each sample; context is the player registered in
// build_output_locked. It gives E_FAIL when there is no context or no data pointer.
HRESULT CQbxRadioPlayer::on_sample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* context) {
  if (!context) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  return static_cast<CQbxRadioPlayer*>(context)->sample(data, sample->GetActualDataLength());
}

HRESULT CQbxRadioPlayer::sample(const std::uint8_t* data, LONG length) {
  if (mms_mode_ || first_sample_checked_) {
    // The callback and its context are copied together under callback_lock_, so both come from the
    // same SetCallback.
    TranscoderDataCallback cb;
    std::uint8_t* context;
    {
      std::lock_guard lock(callback_lock_);
      cb = callback_;
      context = callback_context_;
    }
    // No lock is held while the client has the bytes: it may block or call back in.
    if (cb) cb(const_cast<std::uint8_t*>(data), std::uint32_t(length), context);
    return S_OK;
  }
  // The first sample of an HTTP link is only checked for a refusal in an ICY status line.
  first_sample_checked_ = true;
  // On the first HTTP sample, fewer than 7 bytes is refused outright.
  if (length < 7) return E_FAIL;
  char head[8] = {};
  // The first 7 bytes are lowered into a NUL-terminated head: "ICY 404" becomes "icy 404", which
  // holds "icy " but is not "icy 200", so it gives E_FAIL; a head without "icy " passes.
  for (int i = 0; i < 7; ++i) {
    const char c = char(data[i]);
    head[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  if (std::strstr(head, "icy ") && std::strcmp(head, "icy 200") != 0) return E_FAIL;
  return S_OK;
}

HRESULT CQbxRadioPlayer::on_end_of_stream(void* context) {
  auto* self = static_cast<CQbxRadioPlayer*>(context);
  // End of stream is only noted while playing (play_state_ 2); the monitor thread acts on the
  // flag.
  if (self && self->play_state_ == 2) self->end_of_stream_ = true;
  return 0;
}

// Tries entries from index_ onward and moves index_ past each one the source cannot load. On
// success index_ names the loaded entry; otherwise the last failure is returned, or E_FAIL when
// index_ already reached count_.
HRESULT CQbxRadioPlayer::load_valid_link_locked() {
  HRESULT hr = E_FAIL;
  while (index_ < count_) {
    const std::u16string link = base::utf8_to_utf16(current_link_locked());
    hr = source_file_->Load(link.c_str(), nullptr);
    if (SUCCEEDED(hr)) break;
    ++index_;
  }
  return hr;
}

HRESULT CQbxRadioPlayer::build_graph_locked() {
  // Only one graph exists at a time; callers tear down before building again.
  if (graph_built_) return E_UNEXPECTED;
  first_sample_checked_ = false;
  mms_mode_ = false;  // it describes this graph: an HTTP entry after an MMS one is checked again
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.put_void());
  if (FAILED(hr)) return hr;
  hr = graph_.query(IID_IMediaControl, control_);
  if (FAILED(hr)) {
    graph_.reset();
    return hr;
  }
  RadioLinkKind kind = kind_;
  // For a playlist, the graph's form comes from the current entry's own link, so one list can mix
  // MMS and HTTP entries.
  if (kind == kRadioPlaylist) kind = classify(current_link_locked());
  if (kind == kRadioMms)
    hr = build_mms_locked();
  else if (kind == kRadioHttp)
    hr = build_http_locked();
  else
    hr = E_FAIL;
  // graph_kind_ is set even on failure; the stop paths read it to decide whether the HTTP source
  // must load the close link.
  graph_kind_ = kind;
  if (FAILED(hr)) {
    // Releases whatever filters a partly built chain already made, so the next build starts clean.
    teardown_locked();
    return hr;
  }
  graph_built_ = true;
  return S_OK;
}

HRESULT CQbxRadioPlayer::build_http_locked() {
  HRESULT hr = make(CLSID_QbxRadioSource, kAnyContext, source_);
  if (FAILED(hr)) return hr;
  hr = source_.query(IID_IFileSourceFilter, source_file_);
  if (FAILED(hr)) return hr;
  // The link is loaded before the source joins the graph; a failing entry is skipped inside
  // load_valid_link_locked.
  hr = load_valid_link_locked();
  if (FAILED(hr)) return hr;
  hr = graph_->AddFilter(source_.get(), u"Qbx Radio Source");
  if (FAILED(hr)) return hr;
  return build_output_locked(source_.get());
}

HRESULT CQbxRadioPlayer::build_mms_locked() {
  HRESULT hr = make(CLSID_WmaRadioSource, kAnyContext, source_);
  if (FAILED(hr)) return hr;
  hr = source_.query(IID_IFileSourceFilter, source_file_);
  if (FAILED(hr)) return hr;
  hr = load_valid_link_locked();
  if (FAILED(hr)) return hr;
  // From here on, samples of this graph bypass the ICY check, and the monitor does not stop the
  // player at the last entry's end.
  mms_mode_ = true;
  IGraphBuilder* g = graph_.get();
  if (FAILED(hr = g->AddFilter(source_.get(), u"WMA Radio Source"))) return hr;
  if (FAILED(hr = make(CLSID_AsfAcmHandler, kAnyContext, asf_handler_))) return hr;
  if (FAILED(hr = g->AddFilter(asf_handler_.get(), u"ASF ACM Handler"))) return hr;
  if (FAILED(hr = ConnectFilters(g, source_.get(), asf_handler_.get(), FORMAT_None))) return hr;

  if (FAILED(hr = make(CLSID_DMOWrapperFilter, kAnyContext, wma_decoder_))) return hr;
  ComPtr<IDMOWrapperFilter> dmo;
  if (FAILED(hr = wma_decoder_.query(IID_IDMOWrapperFilter, dmo))) return hr;
  // Init turns the generic DMO wrapper into the WMA decoder before it is added and connected.
  if (FAILED(hr = dmo->Init(CLSID_WMADecoderDMO, DMOCATEGORY_AUDIO_DECODER))) return hr;
  if (FAILED(hr = g->AddFilter(wma_decoder_.get(), u"WMA Decoder"))) return hr;
  if (FAILED(hr = ConnectFilters(g, asf_handler_.get(), wma_decoder_.get(), FORMAT_None))) return hr;

  if (FAILED(hr = make(codecs::CLSID_MpegEncoder, kAnyContext, encoder_))) return hr;
  if (FAILED(hr = g->AddFilter(encoder_.get(), u"MPEG Encoder"))) return hr;
  {
    ComPtr<IPin> out;
    // The decoder's free output pin is connected straight to the encoder filter.
    if (FAILED(hr = FindFreePin(wma_decoder_.get(), PINDIR_OUTPUT, out.put(), FORMAT_None))) return hr;
    if (FAILED(hr = ConnectFilters2(g, out.get(), encoder_.get()))) return hr;
  }
  ComPtr<codecs::IMCMpegAudioEncoder> audio;
  ComPtr<codecs::IMCMpegMuxer> muxer;
  if (FAILED(hr = encoder_.query(codecs::IID_IMCMpegAudioEncoder, audio))) return hr;
  if (FAILED(hr = encoder_.query(codecs::IID_IMCMpegMuxer, muxer))) return hr;
  codecs::MpegVideoSettings vs{};
  codecs::MpegAudioSettings as{};
  codecs::MpegMuxerSettings ms{};
  // Defaults are loaded and read back first, so apply_encoder_settings adjusts the encoder's own
  // values before they are written back.
  audio->LoadDefaults(0);
  audio->GetSettings(&as);
  muxer->LoadDefaults(0);
  muxer->GetSettings(&ms);
  apply_encoder_settings(vs, as, ms);
  audio->SetSettings(&as);
  muxer->SetSettings(&ms);

  if (FAILED(hr = make(codecs::CLSID_MpegOutSplitter, kInprocOrHandler, splitter_))) return hr;
  if (FAILED(hr = g->AddFilter(splitter_.get(), u"MPEG Out Splitter"))) return hr;
  if (FAILED(hr = ConnectFilters(g, encoder_.get(), splitter_.get(), FORMAT_None))) return hr;
  return build_output_locked(splitter_.get());
}

// Appends a sample grabber and a null renderer after upstream; the grabber hands each sample to
// on_sample and each end of stream to on_end_of_stream.
HRESULT CQbxRadioPlayer::build_output_locked(IBaseFilter* upstream) {
  IGraphBuilder* g = graph_.get();
  HRESULT hr = make(codecs::CLSID_QbxSampleGrabber, kAnyContext, grabber_);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = g->AddFilter(grabber_.get(), u"Encoder Grabber"))) return hr;
  ComPtr<codecs::IGrabberCallbacks> callbacks;
  if (FAILED(hr = grabber_.query(codecs::IID_IGrabberCallbacks, callbacks))) return hr;
  // The upstream pin is not connected yet: the grabber takes any type.
  AM_MEDIA_TYPE any{};
  if (FAILED(hr = callbacks->SetAcceptedMediaType(&any))) return hr;
  if (FAILED(hr = make(codecs::CLSID_EncoderNullRenderer, kAnyContext, null_renderer_))) return hr;
  if (FAILED(hr = g->AddFilter(null_renderer_.get(), u"Encoder Null Renderer"))) return hr;
  if (FAILED(hr = ConnectFilters(g, upstream, grabber_.get(), FORMAT_None))) return hr;
  if (FAILED(hr = ConnectFilters(g, grabber_.get(), null_renderer_.get(), FORMAT_None))) return hr;
  // The callbacks are registered only once both connections hold, with this as their context.
  if (FAILED(hr = callbacks->SetSampleCallback(&CQbxRadioPlayer::on_sample, this))) return hr;
  return callbacks->SetEndOfStreamCallback(&CQbxRadioPlayer::on_end_of_stream, this);
}

HRESULT CQbxRadioPlayer::teardown_locked() {
  // Filters that were never made are null and skipped, so a partly built graph tears down too;
  // each filter is removed before the references are dropped.
  if (graph_) {
    for (IBaseFilter* f : {source_.get(), asf_handler_.get(), wma_decoder_.get(), encoder_.get(), splitter_.get(),
                           grabber_.get(), null_renderer_.get()})
      if (f) graph_->RemoveFilter(f);
  }
  source_file_.reset();
  source_.reset();
  asf_handler_.reset();
  wma_decoder_.reset();
  encoder_.reset();
  splitter_.reset();
  grabber_.reset();
  null_renderer_.reset();
  control_.reset();
  // The graph is released last, after every filter it held; the call always returns S_OK.
  graph_.reset();
  graph_built_ = false;
  return S_OK;
}

void CQbxRadioPlayer::wait_stopped_locked() {
  OAFilterState state = State_Running;
  // Up to 20 queries, each waiting up to kStateQueryMs (500 ms), about 10 s at most; on timeout it
  // returns without a report.
  for (int i = 0; i < 20; ++i) {
    if (SUCCEEDED(control_->GetState(kStateQueryMs, &state)) && state == State_Stopped) return;
  }
}

// Play state off, the graph stopped, the link closed, the graph gone.
HRESULT CQbxRadioPlayer::stop_player_locked() {
  // Clearing play_state_ and waking the monitor first ends its loop once it gets lock_ back.
  play_state_ = 0;
  wake_.notify_all();
  control_->Stop();
  if (graph_kind_ == kRadioHttp && source_file_) source_file_->Load(radio_source_close_link(), nullptr);
  wait_stopped_locked();
  return teardown_locked();
}

void CQbxRadioPlayer::join_monitor() {
  std::thread t;
  {
    std::lock_guard lock(lock_);
    // Returns without joining from the monitor thread itself, since a thread cannot join itself.
    if (!monitor_.joinable() || monitor_.get_id() == std::this_thread::get_id()) return;
    // The thread is moved out under lock_ and joined after release, because the monitor needs
    // lock_ to notice it should end.
    t = std::move(monitor_);
  }
  t.join();
}

HRESULT CQbxRadioPlayer::Start() {
  {
    std::lock_guard lock(lock_);
    if (graph_built_) return E_UNEXPECTED;
  }
  // A monitor left over from an earlier run is joined before a new one is started in monitor_.
  join_monitor();  // without a graph the monitor has ended, or is ending
  std::lock_guard lock(lock_);
  HRESULT hr = build_graph_locked();
  if (FAILED(hr)) return hr;
  end_of_stream_ = false;
  // play_state_ is set before Run, so an end of stream during Run is recorded.
  play_state_ = 2;
  hr = control_->Run();
  // The monitor starts whatever Run returns; the caller gets Run's result.
  monitor_ = std::thread([this] { monitor(); });
  return hr;
}

HRESULT CQbxRadioPlayer::Stop() {
  HRESULT refused = S_OK;
  bool monitor_ends = true;  // it ends by itself only once the graph is gone
  {
    std::lock_guard lock(lock_);
    // With no graph, a stale monitor thread may still be joinable, so it is joined even though the
    // call is refused.
    monitor_ends = !graph_built_;
    OAFilterState state = State_Stopped;
    // After a stop the graph is gone: the answer comes from the player's own state.
    if (!graph_built_ || !control_)
      refused = E_UNEXPECTED;
    else if (FAILED(control_->GetState(kStateQueryMs, &state)))
      refused = E_FAIL;
    else if (state == State_Stopped)
      refused = E_UNEXPECTED;
    if (refused == S_OK) {
      play_state_ = 0;
      wake_.notify_all();
      control_->Stop();
      if (graph_kind_ == kRadioHttp && source_file_) source_file_->Load(radio_source_close_link(), nullptr);
      wait_stopped_locked();
    }
  }
  // The join happens outside lock_ so the monitor can wake, see play_state_ 0 and leave.
  if (refused == S_OK || monitor_ends) join_monitor();
  if (refused != S_OK) return refused;
  std::lock_guard lock(lock_);
  // graph_built_ is checked again because the monitor could have torn the graph down while lock_
  // was released.
  return graph_built_ ? teardown_locked() : S_OK;
}

HRESULT CQbxRadioPlayer::Pause() {
  std::lock_guard lock(lock_);
  if (!graph_built_ || !control_) return E_UNEXPECTED;
  OAFilterState state;
  if (FAILED(control_->GetState(kStateQueryMs, &state))) return E_FAIL;
  // Pause only acts on a running graph and Resume only on a paused one; any other state gives
  // E_UNEXPECTED.
  if (state != State_Running) return E_UNEXPECTED;
  return control_->Pause();
}

HRESULT CQbxRadioPlayer::Resume() {
  std::lock_guard lock(lock_);
  if (!graph_built_ || !control_) return E_UNEXPECTED;
  OAFilterState state;
  if (FAILED(control_->GetState(kStateQueryMs, &state))) return E_FAIL;
  if (state != State_Paused) return E_UNEXPECTED;
  return control_->Run();
}

// Holds lock_ except while waiting, and wakes every kMonitorInterval or as soon as play_state_
// leaves 2.
void CQbxRadioPlayer::monitor() {
  std::unique_lock lock(lock_);
  while (play_state_ == 2) {
    wake_.wait_for(lock, kMonitorInterval, [&] { return play_state_ != 2; });
    if (play_state_ != 2 || !end_of_stream_) continue;
    // With count_ 3 and index_ 1 it moves to entry 2; at index_ 2, 3 < 3 fails and the player
    // stops. A single direct link has count_ 1, so it stops too.
    if (index_ + 1 < count_) {
      base::debug_output("EOS for STOP#1!");
      control_->Stop();
      wait_stopped_locked();
      teardown_locked();
      ++index_;
      // build_graph_locked loads through load_valid_link_locked, which may skip further entries
      // that fail to load.
      if (FAILED(build_graph_locked())) {
        play_state_ = 0;  // nothing left to play
        break;
      }
      end_of_stream_ = false;
      control_->Run();
    } else if (!mms_mode_) {
      base::debug_output("EOS for STOP#2!");
      stop_player_locked();
      break;
    }
  }
}

}  // namespace qbx::transcoder
