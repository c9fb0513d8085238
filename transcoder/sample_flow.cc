#include "transcoder/sample_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace qbx::transcoder {
namespace {

// The flow whose client callback this thread is inside, if any: a SetCallback from there
// must not wait for itself.
thread_local const SampleFlow* tl_inside_callback = nullptr;

REFERENCE_TIME start_of(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return 0;
  return start;
}

}  // namespace

SampleFlow::~SampleFlow() { close_shadow(); }

void SampleFlow::reset_sync() {
  audio_count_ = 0;
  video_count_ = 0;
  audio_bytes_ = 0;
  V_ = 0;
  A_ = 0;
  m_rtAudioStartTime = 0;
  m_rtVideoStartTime = 0;
  audio_start_pending_ = false;
  correction_ = 0;
  skip_ = false;
}

HRESULT SampleFlow::deliver_video(IMediaSample* sample, int times) {
  HRESULT hr = S_OK;
  for (int i = 0; i < times && SUCCEEDED(hr); ++i) hr = video_pin_->Deliver(sample, -1);
  return hr;
}

HRESULT SampleFlow::on_video(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (seeking) {
    if (!video_pin_) return S_OK;
    // Seen before it goes in, so that the silence goes in beside it: an encoder that has
    // just started waits for its sound before it takes the first picture.
    video_seen = true;
    deliver_video(sample, kSeekRepeats);
    return S_OK;
  }
  if (state != kRunning) return S_OK;
  const REFERENCE_TIME start = start_of(sample);
  if (stopping) return S_OK;
  if (!video_pin_) return S_OK;

  if (video_count_ == 0) m_rtVideoStartTime = start;
  if (audio_start_pending_.exchange(false)) {
    const REFERENCE_TIME audio = m_rtAudioStartTime, video = m_rtVideoStartTime;
    // Later audio gives a negative count: frames to drop; earlier audio, frames to add.
    if (audio != video) correction_ = static_cast<std::int32_t>(-double(audio - video) * format_.frame_rate / 1e7);
  }

  ++video_count_;
  if (correction_ < 0) {
    ++correction_;
    return S_OK;
  }
  std::uint64_t v = ++V_;

  int extra = 0;
  if (av_sync_ && !sound_ended) {
    const std::uint64_t a = A_, d = format_.distance;
    if (a != 0 && skip_) {
      skip_ = false;
    } else if (a != 0 && v > kSyncGraceFrames) {
      if (v > a + d) {
        --V_;
        skip_ = d > 2;
        return S_OK;
      }
      if (a >= d && v < a - d) {
        ++V_;
        skip_ = d > 2;
        extra = 1;
      }
    } else {
      skip_ = false;
    }
  }
  // The start's copies are frames the encoder shows like any other: V counts them, or the
  // running check would take them for missing frames and add as many again.
  if (extra == 0 && correction_ > 0) {
    extra = correction_.exchange(0);
    V_ += std::uint64_t(extra);
  }
  deliver_video(sample, 1 + extra);
  return S_OK;
}

HRESULT SampleFlow::on_audio(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (seeking) {
    for (std::uint32_t i = 0; i < format_.nWait4Video && !video_seen && seeking && !stopping; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(kSeekWaitStepMs));
    if (video_seen && audio_pin_ && format_.frame_rate > 0) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      const LONG size = sample->GetSize();
      if (data && size > 0) {
        std::memset(data, 0, size_t(size));
        auto left = static_cast<std::uint64_t>(double(format_.sample_rate) * kSeekRepeats / format_.frame_rate *
                                               format_.bits_per_sample * format_.channels / 8);
        while (left > 0) {
          const LONG n = static_cast<LONG>(std::min<std::uint64_t>(std::uint64_t(size), left));
          if (FAILED(audio_pin_->Deliver(sample, n))) break;
          left -= std::uint64_t(n);
        }
      }
    }
    audio_seen = true;
    return S_OK;
  }
  if (state != kRunning) return S_OK;
  const REFERENCE_TIME start = start_of(sample);
  if (stopping) return S_OK;
  if (!audio_pin_) return S_OK;

  if (audio_count_ == 0) {
    m_rtAudioStartTime = start;
    audio_start_pending_ = true;
  }
  const std::uint64_t frame_bits = std::uint64_t(format_.bits_per_sample) * format_.channels;
  if (frame_bits && format_.sample_rate) {
    const double samples = double(audio_bytes_ * 8 / frame_bits);
    A_ = static_cast<std::uint64_t>(samples * format_.frame_rate / format_.sample_rate);
  }
  ++audio_count_;
  audio_bytes_ += std::uint64_t(std::max<LONG>(0, sample->GetActualDataLength()));
  audio_pin_->Deliver(sample, -1);
  return S_OK;
}

HRESULT SampleFlow::on_encoded(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = std::max<LONG>(0, sample->GetActualDataLength());
  {
    std::lock_guard lock(shadow_lock_);
    if (shadow_fd_ >= 0 && data) {
      for (LONG done = 0; done < length;) {
        ssize_t n = ::write(shadow_fd_, data + done, size_t(length - done));
        if (n <= 0) break;
        done += LONG(n);
      }
    }
  }
  std::unique_lock lock(callback_lock_);
  TranscoderDataCallback fn = callback_;
  std::uint8_t* context = callback_context_;
  const std::uint64_t generation = callback_generation_;
  if (!fn) return S_OK;
  ++callback_calls_[generation];
  lock.unlock();
  const SampleFlow* outer = std::exchange(tl_inside_callback, this);
  fn(data, std::uint32_t(length), context);
  tl_inside_callback = outer;
  lock.lock();
  if (--callback_calls_[generation] == 0) callback_calls_.erase(generation);
  callback_idle_.notify_all();
  return S_OK;
}

void SampleFlow::set_callback(TranscoderDataCallback fn, std::uint8_t* context) {
  std::unique_lock lock(callback_lock_);
  callback_ = fn;
  callback_context_ = context;
  const std::uint64_t generation = ++callback_generation_;
  if (tl_inside_callback == this) return;
  callback_idle_.wait(lock, [&] { return callback_calls_.empty() || callback_calls_.begin()->first >= generation; });
}

std::string shadow_file_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/qbx-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st{};
  // Someone else's folder, or a link to one, would let them choose where the copy goes.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0022))
    return {};
  return dir + "/test.mpg";
}

void SampleFlow::open_shadow(const std::string& path) {
  std::lock_guard lock(shadow_lock_);
  if (shadow_fd_ >= 0) ::close(shadow_fd_);
  shadow_fd_ = -1;
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  shadow_fd_ = fd;
}

void SampleFlow::close_shadow() {
  std::lock_guard lock(shadow_lock_);
  if (shadow_fd_ >= 0) ::close(shadow_fd_);
  shadow_fd_ = -1;
}

bool SampleFlow::shadow_open() {
  std::lock_guard lock(shadow_lock_);
  return shadow_fd_ >= 0;
}

}  // namespace qbx::transcoder
