#pragma once
// CQbxRadioPlayer: the radio half of the transcoder. It takes a station file or a link,
// finds the stream or the playlist it names, plays the current entry through a graph and
// hands the stream's data to the client callback; when an entry ends it moves on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dshow/dshow.h"
#include "platform/com/com_ptr.h"
#include "itranscoder.h"
#include "transcoder/playlist.h"

namespace qbx::transcoder {

using com::ComPtr;

// The kind of a link.
enum RadioLinkKind : int { kRadioOther = 1, kRadioPlaylist = 2, kRadioMms = 3, kRadioHttp = 4 };

// Station files are read up to this many bytes.
inline constexpr std::size_t kStationFileMaxBytes = 999;
inline constexpr std::chrono::milliseconds kMonitorInterval{2000};
inline constexpr LONG kStateQueryMs = 500;

class CQbxRadioPlayer {
 public:
  CQbxRadioPlayer();
  virtual ~CQbxRadioPlayer();
  CQbxRadioPlayer(const CQbxRadioPlayer&) = delete;
  CQbxRadioPlayer& operator=(const CQbxRadioPlayer&) = delete;

  virtual HRESULT ProvideURL(LPCOLESTR url);
  virtual HRESULT ProvideName(LPCOLESTR path);
  virtual HRESULT Reserved(void*, void*) { return E_NOTIMPL; }
  virtual HRESULT GetEntryCount(LONG* count);
  virtual HRESULT GetEntryTitle(LONG index, BSTR* title);
  virtual HRESULT GetEntryLink(LONG index, BSTR* link);
  virtual HRESULT GetCurrentLink(BSTR* link);
  virtual HRESULT Start();
  virtual HRESULT Stop();
  virtual HRESULT Pause();
  virtual HRESULT Resume();

  // Through ITranscoder::SetCallback.
  void SetCallback(TranscoderDataCallback callback, std::uint8_t* context);

  // For tests: the downloaded playlist file ("" when none) and the index of the entry.
  std::string playlist_file() const;
  int current_index() const;

 private:
  void reset_locked();
  RadioLinkKind classify(const std::string& link) const;
  std::string current_link_locked() const;

  HRESULT build_graph_locked();
  HRESULT load_valid_link_locked();
  HRESULT build_http_locked();
  HRESULT build_mms_locked();
  HRESULT build_output_locked(IBaseFilter* upstream);
  HRESULT teardown_locked();
  void wait_stopped_locked();
  HRESULT stop_player_locked();
  void join_monitor();
  void monitor();

  static HRESULT on_sample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* context);
  static HRESULT on_end_of_stream(void* context);
  HRESULT sample(const std::uint8_t* data, LONG length);

  // One lock over the link, the graph and the play state; the streaming thread's callbacks
  // take none (a graph stop waits for that thread).
  mutable std::mutex lock_;
  std::condition_variable wake_;  // ends the monitor's wait

  std::string playlist_path_;
  bool playlist_data_ = false;
  int count_ = 0;
  int index_ = 0;
  std::string link_;
  bool has_link_ = false;
  // The client's pair changes as one: a sample never sees a new context with an old callback.
  std::mutex callback_lock_;
  TranscoderDataCallback callback_ = nullptr;
  std::uint8_t* callback_context_ = nullptr;
  bool temporary_file_ = false;
  CPlaylist playlist_;
  RadioLinkKind kind_ = kRadioOther;
  bool graph_built_ = false;
  RadioLinkKind graph_kind_ = kRadioOther;

  ComPtr<IBaseFilter> source_;
  ComPtr<IFileSourceFilter> source_file_;
  ComPtr<IBaseFilter> asf_handler_, wma_decoder_, encoder_, splitter_;
  ComPtr<IBaseFilter> grabber_, null_renderer_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;

  std::atomic<int> play_state_{0};  // 2 playing
  std::atomic<bool> end_of_stream_{false};
  std::atomic<bool> first_sample_checked_{false};
  std::atomic<bool> mms_mode_{false};
  std::thread monitor_;
};

}  // namespace qbx::transcoder
