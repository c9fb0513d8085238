#pragma once
// zelmux: multiplexes one MPEG-2 video, one MPEG audio and a DVD subpicture input into an
// MPEG-2 program stream of fixed-size packs.
#include <atomic>

#include "filters/zelmux/input_pins.h"
#include "mux_config.h"
#include "filters/zelmux/output_pin.h"
#include "platform/com/property_pages.h"
#include "platform/dshow/dshow.h"

namespace zelmux {

class PsMuxFilter : public CBaseFilter, public MuxConfig, public ISpecifyPropertyPages {
 public:
  static constexpr int kVideoPin = 0, kAudioPin = 1, kSubtitlePin = 2, kOutputPin = 3;
  static constexpr int64_t kPtsOffset = 54000;  // 0.6 s, added to every written time

  explicit PsMuxFilter(LPUNKNOWN unk, HRESULT* phr);
  ~PsMuxFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;

  // MuxConfig
  HRESULT SetOutputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetOutputType(AM_MEDIA_TYPE** mt) override;
  HRESULT GetVideoUpstreamPin(IPin** pin) override;
  HRESULT GetFilterState(DWORD* state) override;
  HRESULT SetPacketSize(DWORD size) override;
  HRESULT GetPacketSize(DWORD* size) override;
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  CCritSec* stream_lock() { return &stream_lock_; }
  uint32_t packet_size() const { return packet_size_; }
  void set_last_video_time(int64_t t) { last_video_time_ = t; }
  int64_t last_video_time() const { return last_video_time_; }
  int instance() const { return instance_; }
  // What the engine reads: the queues of the connected inputs.
  MuxSources sources();
  // An input had its end of stream; once every connected input has, the engine finishes.
  void input_ended();

 private:
  CCritSec filter_lock_;
  CCritSec stream_lock_;
  int instance_;
  CMediaType output_type_;
  std::atomic<uint32_t> packet_size_;
  std::atomic<int64_t> last_video_time_{0};
  VideoInPin* video_ = nullptr;
  AudioInPin* audio_ = nullptr;
  SubtitleInPin* subtitles_ = nullptr;
  PsOutputPin* output_ = nullptr;
};

}  // namespace zelmux
