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

SampleFlow::~SampleFlow() {
  release_picture();
  close_shadow();
}

void SampleFlow::reset_sync() {
  audio_count_ = 0;
  video_count_ = 0;
  audio_bytes_ = 0;
  V_ = 0;
  A_ = 0;
  m_rtAudioStartTime = 0;
  m_rtVideoStartTime = 0;
  audio_start_pending_ = false;
  video_started_ = false;
  sound_late_ = false;
  correction_ = 0;
  skip_ = false;
  line_time_ = kNoTime;
  line_frame_ = 0;
  last_start_ = kNoTime;
  last_end_ = kNoTime;
  line_broken_ = false;
  sound_origin_ = 0;
  sound_heard_ = false;
  sound_to_ = 0;
  pacer_.reset();
  release_picture();
}

void SampleFlow::note_end(bool video) {
  if (!video) {
    sound_heard_ = audio_bytes_ > 0;
    sound_ended = true;
  }
  pacer_.end(video ? StreamPacer::kPictures : StreamPacer::kSound);
}

bool SampleFlow::sound_reckoned() const { return !sound_ended || sound_heard_; }

// A at a picture: the sound's line (its samples counted from its origin) at the picture's own
// time, within the sound sample going in; outside it, A as counted. Past the sound's end, the
// time it would have reached: a rate the encoder's does not keep is still dropped or filled
// to the end.
std::uint64_t SampleFlow::sound_frames(REFERENCE_TIME start) {
  const double at = frames_in(double(start) - double(sound_origin_.load()));
  const std::uint64_t line = at > 0 ? std::uint64_t(at) : 0;
  if (sound_ended) return line;
  // Sound the pictures waited for in vain is as past its end, for as long as a picture may
  // last.
  const bool quiet = pacer_.quiet(StreamPacer::kSound);
  const std::uint64_t to = sound_to_;
  if (to == 0) return A_;
  const double most = double(to) + (quiet ? std::ceil(kMaxPictureSeconds * format_.frame_rate) : 0);
  // Outside the sample going in (a frame's rounding aside), A as counted: the sound far
  // ahead of the picture, or behind it.
  const std::uint64_t counted = A_;
  return line <= std::uint64_t(most) && line + 1 >= counted ? line : counted;
}

void SampleFlow::pace(StreamPacer::Stream stream, REFERENCE_TIME start, REFERENCE_TIME reach) {
  pacer_.arrive(stream, start, reach, [this] { return state != kRunning || stopping || seeking; });
}

void SampleFlow::release_picture() {
  qbx::com::ComPtr<IMediaSample> old;
  {
    std::lock_guard lock(held_lock_);
    std::swap(old, held_);
  }
}

void SampleFlow::hold_picture(IMediaSample* sample) {
  sample->AddRef();
  auto now = qbx::com::ComPtr<IMediaSample>::adopt(sample);
  std::lock_guard lock(held_lock_);
  std::swap(now, held_);
}

HRESULT SampleFlow::deliver_video(IMediaSample* sample, std::uint64_t times) {
  HRESULT hr = S_OK;
  for (std::uint64_t i = 0; i < times && SUCCEEDED(hr); ++i) hr = video_pin_->Deliver(sample, -1);
  return hr;
}

std::uint64_t SampleFlow::max_copies() const {
  const double most = std::ceil(kMaxPictureSeconds * std::max(0.0, format_.frame_rate));
  return std::max<std::uint64_t>(1, std::uint64_t(most));
}

double SampleFlow::frames_in(double units) const { return units * format_.frame_rate / 1e7; }

// Keeps the pictures' times: where the line starts afresh, and how many copies of the last
// picture fill the time since it ended when that is a gap (a still in a screen recording)
// rather than the jitter of stamps. Times that go back, or leap on further than any
// picture lasts, are a new segment: nothing fills them.
std::uint64_t SampleFlow::gap_fill(REFERENCE_TIME start, REFERENCE_TIME stop, double own, bool slow) {
  const REFERENCE_TIME last_start = last_start_, last_end = last_end_;
  last_start_ = start;
  last_end_ = own > 0 ? std::min(stop, start + REFERENCE_TIME(own / format_.frame_rate * 1e7)) : start;
  const double since = last_end == kNoTime ? 0 : double(start) - double(last_end);
  const bool broken = last_start == kNoTime || start < last_start || since > kMaxPictureSeconds * 1e7;
  if (line_time_ == kNoTime || broken || line_broken_.exchange(false)) {
    line_time_ = start;
    line_frame_ = double(V_);
  }
  if (broken || since < kGapSeconds * 1e7) return 0;
  {
    std::lock_guard lock(held_lock_);
    if (!held_) return 0;
  }
  const double frames = slow ? line_frame_ + frames_in(double(start) - double(line_time_)) - double(V_) : frames_in(since);
  return frames > 0 ? std::min<std::uint64_t>(std::uint64_t(std::llround(frames)), max_copies()) : 0;
}

HRESULT SampleFlow::on_video(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (seeking) {
    if (!video_pin_) return S_OK;
    // The stills stand alone: no picture of before fills a gap after them.
    release_picture();
    last_start_ = kNoTime;
    last_end_ = kNoTime;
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

  if (video_count_ == 0) {
    m_rtVideoStartTime = start;
    video_started_ = true;
    wait_for_sound();
  }
  if (audio_start_pending_.exchange(false)) {
    const REFERENCE_TIME audio = m_rtAudioStartTime, video = m_rtVideoStartTime;
    // Later audio gives a negative count: frames to drop; earlier audio, frames to add.
    const double n = -(double(audio) - double(video)) * format_.frame_rate / 1e7;
    if (audio != video) correction_ = static_cast<std::int32_t>(std::clamp(n, double(INT32_MIN), double(INT32_MAX)));
  }
  ++video_count_;
  // Its own length in encode frames, bounded: only a picture longer than the encoder's
  // frames by half is shown for its own time; faster ones are kept in step by the running
  // check alone, as their stamps may be rounded (ASF's to the millisecond).
  const double most = double(max_copies());
  const double own = stop > start ? std::min(frames_in(double(stop) - double(start)), most) : 0;
  const bool slow = own >= kSlowPictureFrames;
  // Each picture counts, those dropped too, so that A is the sound up to its time. One
  // after a gap comes after the copies that fill it, each at its own time.
  if (slow) pace(StreamPacer::kPictures, start, start);
  std::uint64_t fill = gap_fill(start, stop, own, slow);
  if (fill > 0 && correction_ < 0) {
    // The frames the start's correction drops come out of the gap first.
    const std::uint64_t taken = std::min<std::uint64_t>(fill, std::uint64_t(-std::int64_t(correction_)));
    correction_ += std::int32_t(taken);
    fill -= taken;
  }
  if (fill > 0) {
    qbx::com::ComPtr<IMediaSample> last;
    {
      std::lock_guard lock(held_lock_);
      last = held_;
    }
    if (last && slow) {
      V_ += fill;
      deliver_video(last.get(), fill);
    } else if (last) {
      for (std::uint64_t i = 0; i < fill; ++i) {
        const auto at = REFERENCE_TIME(double(start) - double(fill - i) * 1e7 / format_.frame_rate);
        pace(StreamPacer::kPictures, at, at);
        ++V_;
        if (FAILED(deliver_video(last.get(), 1))) break;
      }
    }
  }
  if (!slow) pace(StreamPacer::kPictures, start, start);
  hold_picture(sample);
  if (slow) return on_slow_picture(sample, start, stop, own);

  if (correction_ < 0) {
    ++correction_;
    return S_OK;
  }
  const std::uint64_t v = ++V_;
  std::uint64_t extra = 0;
  if (av_sync_ && sound_reckoned()) {
    const std::uint64_t a = sound_frames(start), d = format_.distance;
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
    extra = std::uint64_t(correction_.exchange(0));
    V_ += extra;
  }
  deliver_video(sample, 1 + extra);
  return S_OK;
}

// A picture slower than the encoder's frames lasts until its own end on the line, however
// far below the encoder's its rate is. The start's correction moves the line; the running
// check moves it by whole distances: for such pictures d says how often to repeat one, not
// how far apart picture and sound may be, so their band is that of equal rates, or a
// picture's length when longer.
HRESULT SampleFlow::on_slow_picture(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop, double own) {
  if (const std::int32_t n = correction_.exchange(0)) line_frame_ = line_frame_ + double(n);
  const std::uint64_t before = V_, most = max_copies();
  const bool cut = own >= double(most);
  const double end = std::min(double(stop), double(start) + own / format_.frame_rate * 1e7);
  std::int64_t target = std::llround(line_frame_ + frames_in(end - double(line_time_)));
  const std::uint64_t v = before + 1;
  if (av_sync_ && sound_reckoned()) {
    const std::uint64_t a = sound_frames(start), length = std::max<std::uint64_t>(1, std::uint64_t(std::llround(own)));
    const std::uint64_t d = std::max<std::uint64_t>({format_.distance, kSlowPictureBand, length});
    if (a != 0 && skip_) {
      skip_ = false;
    } else if (a != 0 && v > kSyncGraceFrames) {
      // Each comes ahead of the sound by its own length, so a picture is ahead only once
      // its start is.
      if (v > a + d + (length - 1)) {
        skip_ = d > 2;
        // Its time is not shown: the next picture does not make up for it.
        if (target > std::int64_t(before)) line_frame_ = line_frame_ - double(target - std::int64_t(before));
        return S_OK;
      }
      if (a >= d && v < a - d) {
        // Back into the band at once: a picture of many frames would never catch up.
        if (target < std::int64_t(a - d)) {
          line_frame_ = line_frame_ + double(std::int64_t(a - d) - target);
          target = std::int64_t(a - d);
        }
        skip_ = d > 2;
      }
    } else {
      skip_ = false;
    }
  }
  std::uint64_t copies = target > std::int64_t(before) ? std::uint64_t(target) - before : 0;
  if (cut) {
    // Broken times: a minute of it, and the next picture starts the line afresh.
    copies = most;
    line_broken_ = true;
  } else if (copies > most) {
    line_frame_ = line_frame_ - double(copies - most);
    copies = most;
  }
  if (copies == 0) return S_OK;  // its time ended before the sound's start
  V_ = before + copies;
  deliver_video(sample, copies);
  return S_OK;
}

// The first picture goes out once the sound's start is known, so that the start's
// correction drops the pictures before it rather than some after the first; a moment at
// most, as the sound's first packet may come late in the file.
void SampleFlow::wait_for_sound() {
  if (!audio_pin_) return;
  for (int waited = 0; !audio_start_pending_ && audio_count_ == 0 && !sound_late_ && waited < kFirstSoundWaitMs &&
                       state == kRunning && !stopping && !seeking;
       waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SilenceFormat SampleFlow::silence_format() const {
  return {format_.sample_rate, format_.bits_per_sample, format_.channels};
}

// Where the sound of this run begins. Sound that starts over a second after the pictures
// gets silence under them, so that none is dropped: where it starts is known only once the
// first picture's time is, for which this waits a little.
REFERENCE_TIME SampleFlow::sound_start(REFERENCE_TIME start) {
  constexpr double kLate = kLateSoundSeconds * 1e7;
  if (!video_pin_) return start;
  if (!video_started_) {
    // Whenever the pictures start, sound this early is not late.
    if (double(start) <= kLate) return start;
    for (int waited = 0; !video_started_ && waited < kFirstPictureWaitMs && state == kRunning && !stopping && !seeking;
         waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!video_started_) return start;
  }
  const double late = double(start) - double(m_rtVideoStartTime.load());
  if (late <= kLate) return start;
  const double silence = std::min(late, kMaxPictureSeconds * 1e7);
  const REFERENCE_TIME begin = start - REFERENCE_TIME(silence);
  sound_late_ = true;
  deliver_silence(silence_format().bytes_in(silence), begin);
  return begin;
}

// A gap between sound samples becomes silence, so that the sound after it keeps its own
// time. Times that go back, or leap on further than a gap may last, start a new line.
void SampleFlow::fill_sound_gap(REFERENCE_TIME start) {
  const SilenceFormat f = silence_format();
  if (f.block() == 0 || f.sample_rate == 0) return;
  const double delivered = double(audio_bytes_ / f.block()) * 1e7 / f.sample_rate;
  const double expected = double(sound_origin_) + delivered;
  const double gap = double(start) - expected;
  if (gap < -kGapSeconds * 1e7 || gap > kMaxPictureSeconds * 1e7) {
    sound_origin_ = REFERENCE_TIME(double(start) - delivered);
    return;
  }
  if (gap < kGapSeconds * 1e7) return;
  deliver_silence(f.bytes_in(gap), REFERENCE_TIME(expected));
}

void SampleFlow::deliver_silence(std::uint64_t bytes, REFERENCE_TIME start) {
  const std::uint64_t before = audio_bytes_;
  audio_bytes_ += silence_.deliver(audio_pin_, silence_format(), bytes, start,
                                   [&](REFERENCE_TIME from, std::uint64_t n, std::uint64_t done) {
                                     count_sound(before + done);
                                     mark_sound(done + n);
                                     pace(StreamPacer::kSound, from, from + sound_length(n));
                                   });
}

REFERENCE_TIME SampleFlow::sound_length(std::uint64_t bytes) const {
  const SilenceFormat f = silence_format();
  if (f.block() == 0 || f.sample_rate == 0) return 0;
  return REFERENCE_TIME(double(bytes / f.block()) * 1e7 / f.sample_rate);
}

std::uint64_t SampleFlow::frames_of_sound(std::uint64_t bytes) const {
  const std::uint64_t frame_bits = std::uint64_t(format_.bits_per_sample) * format_.channels;
  if (!frame_bits || !format_.sample_rate) return 0;
  const double samples = double(bytes * 8 / frame_bits);
  return static_cast<std::uint64_t>(samples * format_.frame_rate / format_.sample_rate);
}

void SampleFlow::count_sound(std::uint64_t bytes) {
  if (format_.bits_per_sample && format_.channels && format_.sample_rate) A_ = frames_of_sound(bytes);
}

void SampleFlow::mark_sound(std::uint64_t bytes) { sound_to_ = frames_of_sound(audio_bytes_ + bytes); }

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
        std::memset(data, silence_format().fill(), size_t(size));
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
    const REFERENCE_TIME begin = sound_start(start);
    sound_origin_ = begin;
    m_rtAudioStartTime = begin;
    audio_start_pending_ = true;
  } else {
    fill_sound_gap(start);
  }
  const LONG length = std::max<LONG>(0, sample->GetActualDataLength());
  // Where it lies on the sound's line: the stamps of sound packets are coarse (ASF's are in
  // ms, and a decoded sample carries its packet's).
  const REFERENCE_TIME at = sound_origin_ + sound_length(audio_bytes_);
  // Counted before the pictures it lets go are checked.
  count_sound(audio_bytes_);
  mark_sound(std::uint64_t(length));
  pace(StreamPacer::kSound, at, at + sound_length(std::uint64_t(length)));
  ++audio_count_;
  audio_bytes_ += std::uint64_t(length);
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
