#pragma once
// What happens to each sample between the two graphs: decoded frames and audio go on to the
// push sources, kept in step by dropping or repeating frames; each encoded chunk goes to the
// shadow file and the client. Also the run flags that the callbacks and the control share.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qbx_codecs.h"
#include "itranscoder.h"
#include "platform/com/com_ptr.h"
#include "transcoder/silence_feed.h"
#include "transcoder/stream_pacer.h"

namespace qbx::transcoder {

enum RunState : int { kStopped = 0, kPaused = 1, kRunning = 2 };

// How often a frame is shown while seeking, and the running check's grace.
inline constexpr int kSeekRepeats = 15;
inline constexpr std::uint32_t kSyncGraceFrames = 30;
inline constexpr int kSeekWaitStepMs = 100;
// The longest a picture is shown, whatever its times say: a broken time stamp must not turn
// one picture into hours of copies. A longer leap in a stream's times is a break, not a gap.
inline constexpr double kMaxPictureSeconds = 60;
// The running correction's band for pictures slower than the encoder's: that of equal rates.
inline constexpr std::uint64_t kSlowPictureBand = 10;
// A picture lasting this many encode frames or more is slow: it is shown for its own time.
// Below it the running correction alone keeps the pictures in step (23.976 in 25 is 1.04).
inline constexpr double kSlowPictureFrames = 1.5;
// Time stamps that leave out this much of a stream are a gap: the last picture stays, or
// silence fills it. Far above the jitter of any container's stamps (ASF's are in ms).
inline constexpr double kGapSeconds = 0.5;
// Sound starting this much after the picture gets silence under the pictures before it;
// up to it, those pictures are dropped.
inline constexpr double kLateSoundSeconds = 1;
// How long the sound's first sample waits to learn when the pictures start, and the first
// picture to learn when the sound starts.
inline constexpr int kFirstPictureWaitMs = 2000;
inline constexpr int kFirstSoundWaitMs = 1000;

// The stream's numbers, known once a file is open.
struct FlowFormat {
  double frame_rate = 0;  // the encoder's
  std::uint32_t distance = 0;  // d: the band of the running correction
  std::uint32_t sample_rate = 0, bits_per_sample = 0, channels = 0;
  std::uint32_t bAVSync = 1;
  std::uint32_t nWait4Video = 100;
};

class SampleFlow {
 public:
  SampleFlow() = default;
  ~SampleFlow();
  SampleFlow(const SampleFlow&) = delete;
  SampleFlow& operator=(const SampleFlow&) = delete;

  // Only while the graphs are stopped.
  void set_format(const FlowFormat& f) {
    format_ = f;
    av_sync_ = f.bAVSync != 0;
  }
  const FlowFormat& format() const { return format_; }
  bool av_sync() const { return av_sync_; }
  // At any time: the video thread reads it per frame.
  void set_av_sync(bool on) { av_sync_ = on; }
  // The push pins; changed only while the graphs are stopped.
  void set_pins(qbx::codecs::IPushPinControl* video, qbx::codecs::IPushPinControl* audio) {
    release_picture();
    video_pin_ = video;
    audio_pin_ = audio;
  }

  HRESULT on_video(IMediaSample* sample);
  HRESULT on_audio(IMediaSample* sample);
  HRESULT on_encoded(IMediaSample* sample);

  // Clears every counter of the synchronisation.
  void reset_sync();
  // A decoded stream has ended this run (not while seeking).
  void note_end(bool video);
  // Lets go of the last picture, kept to fill a gap after it: before the graphs go.
  void release_picture();

  // The client's pair, swapped as one. Returns once no call of the old pair runs, unless
  // called from inside the callback itself.
  void set_callback(TranscoderDataCallback fn, std::uint8_t* context);

  // The shadow copy of the encoded output: a new file, or none.
  void open_shadow(const std::string& path);
  void close_shadow();
  bool shadow_open();

  // Run state and flags, shared with the control and the seek thread.
  std::atomic<int> state{kStopped};
  std::atomic<bool> stopping{false};
  std::atomic<bool> seeking{false};
  std::atomic<bool> video_seen{false};
  std::atomic<bool> audio_seen{false};
  // The decoded sound has ended this run: A grows no more. The pictures that follow are
  // checked against the time the sound would have reached; with no sound this run, they go
  // on unchecked.
  std::atomic<bool> sound_ended{false};

  // The synchronisation, readable for tests.
  std::uint64_t frames_delivered() const { return V_; }
  std::uint64_t frames_audio() const { return A_; }
  std::uint64_t audio_bytes() const { return audio_bytes_; }
  std::int32_t initial_correction() const { return correction_; }
  // The copies one picture may take at most.
  std::uint64_t max_copies() const;

 private:
  HRESULT deliver_video(IMediaSample* sample, std::uint64_t times);
  double frames_in(double units) const;
  std::uint64_t gap_fill(REFERENCE_TIME start, REFERENCE_TIME stop, double own, bool slow);
  HRESULT on_slow_picture(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop, double own);
  void hold_picture(IMediaSample* sample);
  SilenceFormat silence_format() const;
  REFERENCE_TIME sound_start(REFERENCE_TIME start);
  void wait_for_sound();
  void fill_sound_gap(REFERENCE_TIME start);
  // Silence from `start`, each chunk counted in A and paced as the sound it stands for.
  void deliver_silence(std::uint64_t bytes, REFERENCE_TIME start);
  void count_sound(std::uint64_t bytes);
  std::uint64_t frames_of_sound(std::uint64_t bytes) const;
  bool sound_reckoned() const;
  std::uint64_t sound_frames(REFERENCE_TIME start);
  // The sample going in, of these bytes: A at its end.
  void mark_sound(std::uint64_t bytes);
  REFERENCE_TIME sound_length(std::uint64_t bytes) const;
  void pace(StreamPacer::Stream stream, REFERENCE_TIME start, REFERENCE_TIME reach);

  FlowFormat format_;
  std::atomic<bool> av_sync_{true};
  qbx::codecs::IPushPinControl* video_pin_ = nullptr;
  qbx::codecs::IPushPinControl* audio_pin_ = nullptr;

  std::atomic<std::uint32_t> audio_count_{0}, video_count_{0};
  std::atomic<std::uint64_t> audio_bytes_{0};
  std::atomic<std::uint64_t> V_{0}, A_{0};
  std::atomic<REFERENCE_TIME> m_rtAudioStartTime{0}, m_rtVideoStartTime{0};
  std::atomic<bool> audio_start_pending_{false};  // the first audio sample came, not yet matched
  std::atomic<bool> video_started_{false};  // m_rtVideoStartTime holds the first picture's
  std::atomic<bool> sound_late_{false};     // silence goes under the pictures up to the sound
  std::atomic<std::int32_t> correction_{0};
  std::atomic<bool> skip_{false};

  // Kept by the video thread. The pictures' own time line, for slow pictures: a time maps to
  // line_frame_ + its distance from line_time_ in encode frames. It starts at the first
  // picture and moves only at a break (times going back, a leap) or a correction, so the
  // rounding of one picture never adds up over many.
  static constexpr REFERENCE_TIME kNoTime = INT64_MIN;
  std::atomic<REFERENCE_TIME> line_time_{kNoTime};
  std::atomic<double> line_frame_{0};
  std::atomic<REFERENCE_TIME> last_start_{kNoTime}, last_end_{kNoTime};
  std::atomic<bool> line_broken_{false};  // the last picture's length was cut: start afresh
  std::mutex held_lock_;
  qbx::com::ComPtr<IMediaSample> held_;  // the last picture, shown on through a gap

  // Kept by the audio thread: where the bytes delivered so far put the next sample.
  std::atomic<REFERENCE_TIME> sound_origin_{0};
  std::atomic<bool> sound_heard_{false};  // the sound that ended brought something this run
  std::atomic<std::uint64_t> sound_to_{0};  // A at the end of the sound sample going in
  SilenceFeed silence_;
  StreamPacer pacer_;

  std::mutex callback_lock_;
  std::condition_variable callback_idle_;
  TranscoderDataCallback callback_ = nullptr;
  std::uint8_t* callback_context_ = nullptr;
  std::uint64_t callback_generation_ = 0;
  std::map<std::uint64_t, int> callback_calls_;  // running calls by the generation they use

  std::mutex shadow_lock_;
  int shadow_fd_ = -1;
};

// "test.mpg" in a folder of this user's own below $TMPDIR (or /tmp); empty when the folder
// cannot be made safely.
std::string shadow_file_path();

}  // namespace qbx::transcoder
