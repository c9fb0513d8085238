#include "transcoder/sample_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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
  line_ = 0;
  last_stop_ = kNoTime;
}

HRESULT SampleFlow::deliver_video(IMediaSample* sample, int times) {
  HRESULT hr = S_OK;
  for (int i = 0; i < times && SUCCEEDED(hr); ++i) hr = video_pin_->Deliver(sample, -1);
  return hr;
}

std::uint64_t SampleFlow::max_copies() const {
  const double most = std::ceil(kMaxPictureSeconds * std::max(0.0, format_.frame_rate));
  return std::max<std::uint64_t>(1, std::uint64_t(most));
}

double SampleFlow::frames_in(double units) const { return units * format_.frame_rate / 1e7; }

// Moves the pictures' time line on by this picture: the time since the last one ended, then
// its own length. Returns its own length in whole encode frames, at least one.
std::uint64_t SampleFlow::advance_line(REFERENCE_TIME start, REFERENCE_TIME stop) {
  const double most = double(max_copies());
  const REFERENCE_TIME last = last_stop_.exchange(std::max(start, stop));
  // Time that goes back is a new segment (a seek), and a gap longer than any picture a
  // break: either way the picture follows on from the last.
  double gap = last == kNoTime || start <= last ? 0 : frames_in(double(start) - double(last));
  if (gap > most) gap = 0;
  const double own = stop > start ? std::min(frames_in(double(stop) - double(start)), most) : 0;
  line_ = line_ + std::min(gap + own, most);
  return std::clamp<std::uint64_t>(std::uint64_t(std::llround(own)), 1, max_copies());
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
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = stop = 0;
  if (stopping) return S_OK;
  if (!video_pin_) return S_OK;

  if (video_count_ == 0) m_rtVideoStartTime = start;
  if (audio_start_pending_.exchange(false)) {
    const REFERENCE_TIME audio = m_rtAudioStartTime, video = m_rtVideoStartTime;
    // Later audio gives a negative count: frames to drop; earlier audio, frames to add.
    const double n = -(double(audio) - double(video)) * format_.frame_rate / 1e7;
    if (audio != video) correction_ = static_cast<std::int32_t>(std::clamp(n, double(INT32_MIN), double(INT32_MAX)));
  }

  ++video_count_;
  const std::uint64_t length = advance_line(start, stop);
  const std::uint64_t before = V_;
  if (correction_ < 0) {
    // A picture longer than an encode frame uses up as many of the frames to drop; what is
    // left of it once the sound has begun is shown.
    const std::int64_t left = std::int64_t(correction_) + std::int64_t(length);
    if (left <= 0) {
      correction_ = std::int32_t(left);
      line_ = std::min<double>(line_, double(before));
      return S_OK;
    }
    correction_ = 0;
    line_ = double(before + std::uint64_t(left));
  }
  const std::uint64_t v = ++V_;

  std::uint64_t band = 0;  // where the running correction wants V: nowhere
  if (av_sync_ && !sound_ended) {
    const std::uint64_t a = A_;
    // For pictures slower than the encoder's, d says how often to repeat one, not how far
    // apart picture and sound may be: their band is that of equal rates, or a picture's
    // length when longer. Each comes ahead of the sound by its own length, so a picture is
    // ahead only once its start is.
    const std::uint64_t d =
        length > 1 ? std::max<std::uint64_t>({format_.distance, kSlowPictureBand, length}) : format_.distance;
    if (a != 0 && skip_) {
      skip_ = false;
    } else if (a != 0 && v > kSyncGraceFrames) {
      if (v > a + d + (length - 1)) {
        --V_;
        skip_ = d > 2;
        // Its time is not shown: the next picture does not make up for it.
        line_ = std::min<double>(line_, double(before));
        return S_OK;
      }
      if (a >= d && v < a - d) {
        // As many copies as bring V back into the band, not one a picture: a picture that
        // lasts many encode frames would never catch up.
        band = a - d;
        skip_ = d > 2;
      }
    } else {
      skip_ = false;
    }
  }
  // The start's copies are frames the encoder shows like any other: V counts them, or the
  // running check would take them for missing frames and add as many again.
  const std::uint64_t added = correction_ > 0 ? std::uint64_t(correction_.exchange(0)) : 0;
  line_ = line_ + double(added);
  // Every picture lasts its own time, whatever the check says, up to the bound.
  const double line = line_;
  const std::uint64_t due = line > 0 ? std::uint64_t(std::llround(line)) : 0;
  const bool corrected = band > std::max(v + added, due);
  std::uint64_t after = std::max({v + added, due, band});
  const std::uint64_t most = before + max_copies();
  if (after > most) {
    after = most;
    line_ = std::min<double>(line_, double(most));
  }
  V_ = after;
  // The pictures after a correction last their own time from where it left V.
  if (corrected) line_ = std::max<double>(line_, double(after));
  deliver_video(sample, int(after - before));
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
        // 8-bit PCM is unsigned: its silence is the middle value, not zero.
        std::memset(data, format_.bits_per_sample == 8 ? 0x80 : 0, size_t(size));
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
