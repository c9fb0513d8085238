/*
 * Drives the one overlay renderer from the box's messages. Each public call takes mutex_, creates
 * the renderer through the factory when none exists or updates the existing one, and arms or
 * cancels the single timer. A timer thread sleeps on timer_cv_ until the deadline, then trims the
 * display to the mute indicator, destroys the renderer, or tunes the typed channel. Volume pop-ups
 * pass through a one-slot request that a separate worker drains, so the caller never waits for
 * drawing or a page call. Before Start, running_ is false and factory_ is empty, so the calls draw
 * nothing.
 */
#include "uiengine/osd/osd_control.h"

#include <cstdio>

#include "platform/base/debug_log.h"

namespace qbx::uiengine {

void COsdControl::Start(OsdContext context, ControlValues* values, OsdSurfaceFactory factory) {
  // Joins any threads from an earlier Start before the members they read are replaced.
  Stop();
  Lock lock(mutex_);
  context_ = std::move(context);
  values_ = values;
  factory_ = std::move(factory);
  media_position_ = 0;
  channel_number_ = -1;
  timer_kind_ = TimerKind::kNone;
  running_ = true;
  // The new thread blocks on mutex_ until Start returns, because the lock taken above lives to the
  // end of the function.
  timer_thread_ = std::jthread([this](std::stop_token stop) { TimerThread(stop); });
  {
    std::lock_guard request_lock(request_mutex_);
    // Drops a request made between Stop and here, so the new worker does not show a stale volume.
    volume_request_.reset();
  }
  volume_thread_ = std::jthread([this](std::stop_token stop) { VolumeWorker(stop); });
}

void COsdControl::Stop() {
  // The threads are joined before mutex_ is taken: the timer thread holds mutex_ while it runs, so
  // locking first and then joining would deadlock.
  if (timer_thread_.joinable()) {
    timer_thread_.request_stop();
    timer_thread_.join();
  }
  if (volume_thread_.joinable()) {
    // A page call it waits in ends when the engine is released.
    volume_thread_.request_stop();
    volume_thread_.join();
  }
  {
    std::lock_guard lock(request_mutex_);
    volume_request_.reset();
  }
  Lock lock(mutex_);
  // With running_ false, the later Show and digit calls return at once.
  running_ = false;
  renderer_.reset();
  timer_kind_ = TimerKind::kNone;
}

std::unique_ptr<OsdSurface> COsdControl::Create(const std::string& media_path, int volume_level, int mute_state) {
  // Before Start there is no factory, so every caller gets nullptr and draws nothing.
  if (!factory_) return nullptr;
  OsdSurfaceArgs args;
  args.media_path = media_path;
  args.work_folder = context_.work_folder ? context_.work_folder() : std::string();
  args.buffer = context_.buffer;
  args.video_format = context_.video_format ? context_.video_format() : 0;
  args.volume_level = volume_level;
  args.mute_state = mute_state;
  return factory_(args);
}

// The caller holds mutex_. The notify makes the timer thread's wait predicate see the changed kind
// or deadline, and its loop starts over with the new deadline.
void COsdControl::StartTimer(TimerKind kind, int ms) {
  timer_kind_ = kind;
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  timer_cv_.notify_all();
}

void COsdControl::TimerThread(std::stop_token stop) {
  Lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (timer_kind_ == TimerKind::kNone) {
      // Returns when a kind is set or a stop is requested; the loop condition then decides.
      timer_cv_.wait(lock, stop, [&] { return timer_kind_ != TimerKind::kNone; });
      continue;
    }
    const TimerKind kind = timer_kind_;
    const auto deadline = deadline_;
    // A cancel or a restart while waiting is seen under the lock: no stale expiry runs.
    if (timer_cv_.wait_until(lock, stop, deadline, [&] { return timer_kind_ != kind || deadline_ != deadline; })) {
      continue;
    }
    // wait_until also returns false on a stop, which must not run the expiry.
    if (stop.stop_requested()) return;
    // The expiry is consumed before acting, so the next turn waits for a new StartTimer.
    timer_kind_ = TimerKind::kNone;
    if (kind == TimerKind::kOsd) {
      if (renderer_ && renderer_->MuteState() == 1) {
        renderer_->SetMediaFile("", "", 1, 0);  // only the mute indicator stays
      } else {
        StopOsdLocked();
      }
    } else {
      // Runs with mutex_ held, as ChannelTimeout requires.
      ChannelTimeout(stop);
    }
  }
}

void COsdControl::ChannelTimeout(std::stop_token stop) {
  if (!renderer_) return;
  const int number = channel_number_;
  const int count = context_.channel_count ? context_.channel_count() : 0;
  // Tunes only numbers from 0 to the channel count, inclusive. For example, with 10 channels, a
  // typed 12 tunes nothing, but the caption is still cleared below. Without channel_count, only 0
  // passes.
  if (number >= 0 && number <= count && context_.tune_channel) context_.tune_channel(number);
  // The pause keeps the lock: a digit typed meanwhile waits for the expiry to end, and
  // is then not lost to its clearing.
  for (int waited = 0; waited < kOsdChannelPauseMs; waited += kOsdPauseSliceMs) {
    // The pause is sliced, so Stop's join waits at most one slice.
    if (stop.stop_requested()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kOsdPauseSliceMs));
  }
  if (renderer_) renderer_->SetCaption("");
  channel_number_ = -1;
}

void COsdControl::ShowOsd(int type, int timed, int a, int b) {
  Lock lock(mutex_);
  if (!running_) return;
  const std::string path = values_->CurrentMediaPath();
  // With no renderer and an empty path, nothing is created and nothing is drawn.
  if (!renderer_ && !path.empty()) {
    renderer_ = Create(path, -1, 0);
  } else if (renderer_ && !path.empty()) {
    renderer_->SetMediaFile(path, context_.work_folder ? context_.work_folder() : std::string(), a, b);
  }
  CancelTimer();
  if (renderer_) {
    renderer_->SetPlayState(type);
    renderer_->UpdateProgress(media_position_, values_->FileSize());
  }
  // An untimed display stays until StopOSD, OsdTimeout or another timed call.
  if (timed) StartTimer(TimerKind::kOsd, kOsdShowMs);
}

void COsdControl::SetMediaPosition(std::uint32_t position) {
  Lock lock(mutex_);
  // Kept even without a renderer, so the next ShowOsd draws the current progress.
  media_position_ = position;
  if (renderer_) renderer_->UpdateProgress(media_position_, values_->FileSize());
}

void COsdControl::StopOsdLocked() {
  renderer_.reset();  // its destruction clears the box's display
  CancelTimer();
}

void COsdControl::StopOSD() {
  Lock lock(mutex_);
  StopOsdLocked();
}

void COsdControl::OsdTimeout() {
  Lock lock(mutex_);
  if (renderer_ && renderer_->MuteState() == 1) {
    renderer_->SetMediaFile("", "", 1, 0);
    return;
  }
  StopOsdLocked();
}

// A new renderer cancels any pending timer. State 1 then stays on screen with no timer, while -1
// hides itself after kOsdShowMs.
void COsdControl::ShowMuteOsd(int state) {
  Lock lock(mutex_);
  if (!running_) return;
  if (renderer_) {
    renderer_->SetMuteState(state);
    renderer_->DrawFrame();
  } else {
    renderer_ = Create("", -1, state);
    CancelTimer();
  }
  if (renderer_ && renderer_->MuteState() == -1) StartTimer(TimerKind::kOsd, kOsdShowMs);
}

int COsdControl::MakeOSDPack() {
  Lock lock(mutex_);
  // Builds with a throwaway surface, so the displayed renderer_ is untouched. The lock serialises
  // it with the other calls.
  auto own = Create("", -1, 0);
  if (!own) return 0;
  own->BuildImagePack();
  return 1;
}

int COsdControl::ShowPositionOsd() {
  Lock lock(mutex_);
  auto own = Create(values_ ? values_->CurrentMediaPath() : std::string(), -1, 0);
  if (!own) return 0;
  own->BuildCurrentFileRecord();
  return 1;
}

void COsdControl::ChannelDigit(int digit) {
  Lock lock(mutex_);
  if (!running_) return;
  // Digits accumulate: 1, 2, 3 give 1, 12, 123, and a fourth gives 1230. The next digit finds 1230
  // at or over the limit, resets to -1 and returns without drawing. The running channel timer then
  // tunes nothing.
  if (channel_number_ < 0) {
    channel_number_ = digit;
  } else if (channel_number_ >= kChannelNumberLimit) {
    channel_number_ = -1;
    return;
  } else {
    channel_number_ = channel_number_ * 10 + digit;
  }
  if (!renderer_) renderer_ = Create("", -1, 0);
  if (renderer_) renderer_->SetCaption(std::to_string(channel_number_));
  CancelTimer();
  StartTimer(TimerKind::kChannel, kOsdChannelMs);
}

void COsdControl::DisplayPopupVolume(int volume, int mode) {
  // Only request_mutex_ is taken, so the caller never waits for a draw or a page call.
  std::lock_guard lock(request_mutex_);
  volume_request_ = VolumeRequest{volume, mode};
  request_cv_.notify_one();
}

void COsdControl::VolumeWorker(std::stop_token stop) {
  for (;;) {
    VolumeRequest request{};
    {
      std::unique_lock lock(request_mutex_);
      // A stop makes wait return false, which ends the worker.
      if (!request_cv_.wait(lock, stop, [this] { return volume_request_.has_value(); })) return;
      request = *volume_request_;
      volume_request_.reset();
    }
    // Runs outside request_mutex_, so a newer request can replace the slot while this one draws.
    VolumeThread(request.volume, request.mode);
  }
}

void COsdControl::VolumeThread(int volume, int mode) {
  std::lock_guard volume_lock(volume_mutex_);
  if (mode == 1) {
    // No drawing lock is held across the page call: it waits for the host's thread.
    char text[16];
    // Sends the inverted level: a volume of 4 becomes "10".
    std::snprintf(text, sizeof text, "%d", kVolumeSteps - volume);
    if (context_.call_page) context_.call_page("DisplayPopupVolume", text, "1", "");
    return;
  }
  Lock lock(mutex_);
  if (!running_) return;
  const auto now = std::chrono::steady_clock::now();
  // A request arriving within kVolumeRepeatMs of the last drawn one is dropped, not deferred.
  if (now - last_volume_ < std::chrono::milliseconds(kVolumeRepeatMs)) return;
  last_volume_ = now;
  if (renderer_) {
    renderer_->SetVolumeLevel(volume);
    renderer_->DrawFrame();
  } else {
    renderer_ = Create("", volume, 0);
  }
  CancelTimer();
  StartTimer(TimerKind::kOsd, kOsdVolumeMs);
}

int COsdControl::ChannelNumber() {
  Lock lock(mutex_);
  return channel_number_;
}

bool COsdControl::HasRenderer() {
  Lock lock(mutex_);
  return renderer_ != nullptr;
}

std::int64_t COsdControl::MediaPosition() {
  Lock lock(mutex_);
  return media_position_;
}

}  // namespace qbx::uiengine
