#pragma once
// The on-screen-display helpers that the box's messages drive: the one overlay renderer,
// its one timer, the volume pop-ups and live-TV channel entry. One lock covers the
// renderer, the timer and the volume thread's drawing, so no thread draws on a renderer
// another one destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "uiengine/box/control_values.h"
#include "uiengine/limits.h"
#include "uiengine/osd/osd_surface.h"

namespace qbx::uiengine {

constexpr int kChannelNumberLimit = 1000;
constexpr int kVolumeSteps = 14;

// What the helpers need of the engine around them.
struct OsdContext {
  std::function<std::string()> work_folder;
  CCaptureBuffer* buffer = nullptr;
  std::function<std::uint8_t()> video_format;
  std::function<void(int)> tune_channel;
  std::function<int()> channel_count;
  // A page-script call through the host (it waits for the host's thread).
  std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> call_page;
};

class COsdControl {
 public:
  COsdControl() = default;
  ~COsdControl() { Stop(); }
  COsdControl(const COsdControl&) = delete;
  COsdControl& operator=(const COsdControl&) = delete;

  void Start(OsdContext context, ControlValues* values, OsdSurfaceFactory factory = MakeRendererSurface);
  // Ends the timer and the volume threads, then destroys the renderer.
  void Stop();

  void ShowOsd(int type, int timed, int a, int b);
  void SetMediaPosition(std::uint32_t position);
  void StopOSD();
  void OsdTimeout();
  void ShowMuteOsd(int state);
  int MakeOSDPack();
  int ShowPositionOsd();
  void ChannelDigit(int digit);
  // Hands a volume pop-up (mode 0 video, 1 other playback) to the one volume thread. A
  // request still waiting there is replaced: only the latest volume is worth showing.
  void DisplayPopupVolume(int volume, int mode);

  int ChannelNumber();
  bool HasRenderer();
  std::int64_t MediaPosition();

 private:
  enum class TimerKind { kNone, kOsd, kChannel };
  using Lock = std::unique_lock<std::mutex>;

  std::unique_ptr<OsdSurface> Create(const std::string& media_path, int volume_level, int mute_state);
  void StopOsdLocked();
  void StartTimer(TimerKind kind, int ms);
  void CancelTimer() { timer_kind_ = TimerKind::kNone; }
  void TimerThread(std::stop_token stop);
  void ChannelTimeout(std::stop_token stop);  // with the lock held
  void VolumeWorker(std::stop_token stop);
  void VolumeThread(int volume, int mode);

  OsdContext context_;
  ControlValues* values_ = nullptr;
  OsdSurfaceFactory factory_;

  std::mutex mutex_;  // the renderer, the timer, the position, the channel number
  std::condition_variable_any timer_cv_;
  std::unique_ptr<OsdSurface> renderer_;
  TimerKind timer_kind_ = TimerKind::kNone;
  std::chrono::steady_clock::time_point deadline_;
  std::int64_t media_position_ = 0;
  int channel_number_ = -1;
  bool running_ = false;
  std::jthread timer_thread_;

  std::mutex volume_mutex_;  // the volume lock: one pop-up at a time
  std::chrono::steady_clock::time_point last_volume_{};
  // The request waiting for the volume thread; however fast acknowledges come, one
  // thread and one request at most.
  struct VolumeRequest {
    int volume;
    int mode;
  };
  std::mutex request_mutex_;
  std::condition_variable_any request_cv_;
  std::optional<VolumeRequest> volume_request_;
  std::jthread volume_thread_;
};

}  // namespace qbx::uiengine
