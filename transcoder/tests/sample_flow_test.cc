// The sample flow with fake samples and fake push pins: what reaches each pin, how often.
#include "testkit/scoped_env.h"
#include "transcoder/sample_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <deque>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"
#include "transcoder/encode_rules.h"

namespace qbx::transcoder {
namespace {

class FakeSample final : public IMediaSample {
 public:
  FakeSample(LONG size, REFERENCE_TIME start, LONG actual = -1, REFERENCE_TIME length = 1)
      : buffer_(size_t(size), 0xAA), start_(start), length_(length), actual_(actual < 0 ? size : actual) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Counts the references the flow takes beyond the caller's own.
  ULONG AddRef() override { return ULONG(++refs + 1); }
  ULONG Release() override { return ULONG(--refs + 1); }
  HRESULT GetPointer(BYTE** p) override {
    *p = buffer_.empty() ? nullptr : buffer_.data();
    return S_OK;
  }
  LONG GetSize() override { return LONG(buffer_.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = start_;
    *e = start_ + length_;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG n) override {
    actual_ = n;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  std::vector<BYTE> buffer_;
  REFERENCE_TIME start_;
  REFERENCE_TIME length_;
  LONG actual_;
  int refs = 0;
};

// Records every delivery: which sample object and with which length.
class FakePin final : public qbx::codecs::IPushPinControl {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT Deliver(IMediaSample* sample, LONG length) override {
    if (length >= 0) sample->SetActualDataLength(length);
    const LONG n = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    int fill = data && n > 0 ? data[0] : -1;
    for (LONG i = 1; data && i < n && fill >= 0; ++i)
      if (data[i] != data[0]) fill = -1;
    delivered.push_back({sample, n, fill, start});
    return S_OK;
  }
  HRESULT SignalStop() override { return S_OK; }
  int count_of(IMediaSample* s) const {
    int n = 0;
    for (auto& d : delivered) n += d.sample == s;
    return n;
  }
  struct Delivery {
    IMediaSample* sample;
    LONG length;
    int fill;  // the value of every byte, or -1 when they differ
    REFERENCE_TIME start;
  };
  std::vector<Delivery> delivered;
};

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr LONG kBytesPerFrame = 44100 * 4 / 25;  // 44.1 kHz 16-bit stereo at 25 fps

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    FlowFormat f;
    f.frame_rate = 25;
    f.distance = 10;
    f.sample_rate = 44100;
    f.bits_per_sample = 16;
    f.channels = 2;
    flow.set_format(f);
    flow.set_pins(&video, &audio);
    flow.state = kRunning;
  }
  void format(std::uint32_t av_sync, std::uint32_t wait = 100) {
    FlowFormat f = flow.format();
    f.bAVSync = av_sync;
    f.nWait4Video = wait;
    flow.set_format(f);
  }
  // A sample that outlives the flow: the flow keeps the last picture.
  FakeSample& keep(LONG size, REFERENCE_TIME start, LONG actual = -1, REFERENCE_TIME length = 1) {
    return *kept.emplace_back(std::make_unique<FakeSample>(size, start, actual, length));
  }
  // Deliveries of each of n video frames, in order.
  std::vector<int> frames(int n, REFERENCE_TIME start = 0) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      FakeSample& s = keep(64, start + i * kSecond / 25);
      flow.on_video(&s);
      out.push_back(video.count_of(&s));
      video.delivered.clear();
    }
    return out;
  }
  // Audio worth `frames` video frames in one sample.
  void audio_frames(LONG frames, REFERENCE_TIME start = 0) {
    FakeSample s(frames * kBytesPerFrame, start);
    flow.on_audio(&s);
  }
  // The sound on, a frame's worth a sample, up to `until` seconds.
  void sound_to(double until) {
    for (; sound_frames <= until * 25; ++sound_frames) audio_frames(1, sound_frames * kSecond / 25);
  }
  // One picture of 25 a second; how often it went in.
  int picture_at(double seconds) {
    FakeSample& s = keep(64, REFERENCE_TIME(seconds * 1e7), -1, kSecond / 25);
    flow.on_video(&s);
    const int n = video.count_of(&s);
    video.delivered.clear();
    return n;
  }
  long sound_frames = 0;

  std::deque<std::unique_ptr<FakeSample>> kept;  // before the flow, which goes first
  SampleFlow flow;
  FakePin video, audio;
};

TEST_F(Flow, InitialCorrectionDropsOrAddsHalfASecond) {
  struct Case {
    REFERENCE_TIME audio_start, video_start;
    int dropped, copies;
  } cases[] = {
      {kSecond / 2, 0, 12, 0},                // audio late: drop
      {0, kSecond / 2, 0, 12},                // audio at 0, video later: add
      {kSecond / 2, kSecond, 0, 12},          // audio early
      {kSecond / 4, kSecond / 4, 0, 0},       // together
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_start);
    flow.reset_sync();
    audio_frames(1, c.audio_start);
    std::vector<int> got = frames(20, c.video_start);
    for (int i = 0; i < c.dropped; ++i) EXPECT_EQ(got[size_t(i)], 0) << i;
    EXPECT_EQ(got[size_t(c.dropped)], 1 + c.copies);
    for (size_t i = size_t(c.dropped) + 1; i < got.size(); ++i) EXPECT_EQ(got[i], 1) << i;
    // V counts what the encoder got, copies included, so the running check sees no gap.
    int shown = 0;
    for (int n : got) shown += n;
    EXPECT_EQ(flow.frames_delivered(), std::uint64_t(shown));
  }
}

TEST_F(Flow, NoRunningCorrectionWithoutSyncOrDuringGrace) {
  for (std::uint32_t sync : {0u, 1u}) {
    SCOPED_TRACE(sync);
    format(sync);
    flow.reset_sync();
    audio_frames(100);
    audio_frames(1);  // A is now 100: far ahead of the video
    ASSERT_EQ(flow.frames_audio(), 100u);
    std::vector<int> got = frames(31);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(got[size_t(i)], 1) << i;
    EXPECT_EQ(got[30], sync ? 2 : 1);  // V 31 below A - d: one frame added
    EXPECT_EQ(flow.frames_delivered(), sync ? 32u : 31u);
  }
}

TEST_F(Flow, FrameAboveBandIsDroppedAndTheNextGoesUnchecked) {
  audio_frames(30);
  audio_frames(1);  // A = 30, d = 10
  std::vector<int> got = frames(44);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(got[size_t(i)], 1) << i;
  EXPECT_EQ(got[40], 0);  // V would be 41 = A + 11
  EXPECT_EQ(got[41], 1);  // skipped check
  EXPECT_EQ(got[42], 0);
  EXPECT_EQ(got[43], 1);
  EXPECT_EQ(flow.frames_delivered(), 42u);
}

// Pictures slower than the encoder's rate: each is shown for its own time, from the first
// on, whether the sound is checked, ended or not looked at, and whichever thread runs ahead.
class SlowPictures : public Flow {
 protected:
  static constexpr LONG kChunk = 1152 * 4;  // an MP3 frame's worth of 16-bit stereo
  static constexpr double kChunkSeconds = 1152.0 / 44100;

  // Real d and encode rate for a source of `fps` pictures a second.
  void rate(double fps) {
    const FrameRateChoice c = choose_frame_rate(true, REFERENCE_TIME(1e7 / fps));
    FlowFormat f = flow.format();
    f.frame_rate = c.rate;
    f.distance = std::uint32_t(std::max(0, c.distance));
    flow.set_format(f);
    flow.reset_sync();
    audio_at = 0;
  }
  // Sound up to `until` seconds, in the decoder's chunks; ASF's stamps are whole ms.
  void sound_until(double until, bool ms = false) {
    for (; audio_at * kChunkSeconds <= until; ++audio_at) {
      const double t = audio_at * kChunkSeconds;
      FakeSample s(kChunk, REFERENCE_TIME((ms ? std::round(t * 1000) / 1000 : t) * 1e7));
      flow.on_audio(&s);
    }
  }
  // One picture and how often it went in.
  int picture(double start, double length) {
    FakeSample& s = keep(64, REFERENCE_TIME(start * 1e7), -1, REFERENCE_TIME(length * 1e7));
    flow.on_video(&s);
    const int n = video.count_of(&s);
    video.delivered.clear();
    while (kept.size() > 4) kept.pop_front();  // the flow holds the last one only
    return n;
  }
  double encode_rate() const { return flow.format().frame_rate; }

  long audio_at = 0;
};

TEST_F(SlowPictures, EachPictureLastsItsOwnTime) {
  enum Mode { kChecked, kUnchecked, kSoundEnded };
  for (double fps : {1.0, 5.0, 10.0, 12.0, 15.0, 25.0}) {
    for (Mode mode : {kChecked, kUnchecked, kSoundEnded}) {
      // The sound comes a picture behind (the encoder holds it to the last picture's time)
      // or a little ahead of the picture.
      for (double sound_lead : {-1.0 / fps, 0.1}) {
        SCOPED_TRACE(testing::Message() << fps << " fps, mode " << mode << ", sound lead " << sound_lead);
        rate(fps);
        flow.set_av_sync(mode != kUnchecked);
        flow.sound_ended = mode == kSoundEnded;
        const double e = encode_rate(), seconds = 30;
        const int pictures = int(seconds * fps);
        for (int k = 0; k < pictures; ++k) {
          sound_until(k / fps + sound_lead);
          const int n = picture(k / fps, 1 / fps);
          ASSERT_GE(n, int(std::floor(e / fps))) << k;
          ASSERT_LE(n, int(std::ceil(e / fps))) << k;
        }
        sound_until(seconds);
        EXPECT_NEAR(double(flow.frames_delivered()), seconds * e, 1.0);
      }
    }
  }
}

// The start's correction at a slow rate: later sound cuts the first picture short, not a
// dozen pictures away; earlier sound shows the first picture that much longer.
TEST_F(SlowPictures, StartCorrectionTakesPartOfAPicture) {
  struct Case {
    double audio_start, video_start;
    std::vector<int> copies;
  } cases[] = {
      {0.5, 0, {24 - 11, 24, 24, 24}},  // 11 frames of the first second dropped
      {0, 0.5, {24 + 11, 24, 24, 24}},  // 11 frames added before it
      {0.9, 0, {24 - 21, 24, 24, 24}},  // 21 frames: most of the first picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_start);
    rate(1);
    FakeSample a(kChunk, REFERENCE_TIME(c.audio_start * 1e7));
    flow.on_audio(&a);
    std::vector<int> got;
    for (int k = 0; k < 4; ++k) got.push_back(picture(c.video_start + k, 1));
    EXPECT_EQ(got, c.copies);
  }
}

// Broken times make no more than a minute's copies of one picture, and the pictures after
// it go on at their own length; so do those after a new segment (times from zero again) or
// a jump longer than any picture.
TEST_F(SlowPictures, BrokenTimesAreBounded) {
  rate(5);  // 4.795 encode frames a picture
  const int most = int(flow.max_copies());
  EXPECT_EQ(most, int(std::ceil(60 * encode_rate())));
  const struct {
    double start, length;
    bool longest;
  } pictures[] = {
      {0, 0.2, false},
      {0.2, 36000, true},  // ten hours long
      {0.4, 0.2, false},
      {7200, 0.2, false},  // two hours on
      {7200.2, 0.2, false},
      {0, 0.2, false},  // back to the start
      {-1e10, -5e10, false},  // ends before it starts
      {0.2, 0.2, false},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.start);
    const int n = picture(p.start, p.length);
    if (p.longest)
      EXPECT_EQ(n, most);
    else if (p.length > 0)
      EXPECT_NEAR(n, 4.795, 1);
    else
      EXPECT_EQ(n, 1);
  }
}

// The sound far ahead of slow pictures: the next picture alone brings V back into the band,
// and those after it last their own time again. Far behind, pictures are dropped, and their
// time is not made up by the next.
TEST_F(SlowPictures, RunningCorrectionMovesWholeDistances) {
  rate(5);  // 23.976 a second, a picture of 5 encode frames: the band is 10 wide
  for (int k = 0; k < 10; ++k) {
    sound_until(k * 0.2);
    picture(k * 0.2, 0.2);
  }
  const std::uint64_t v = flow.frames_delivered();
  EXPECT_NEAR(double(v), 2 * encode_rate(), 1);
  sound_until(12);  // the sound 10 s ahead
  const std::uint64_t a = flow.frames_audio();
  EXPECT_EQ(picture(2, 0.2), int(a - 10 - v));
  EXPECT_EQ(flow.frames_delivered(), a - 10);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(picture(2 + k * 0.2, 0.2), 4.795, 1) << k;

  // Afresh: the sound stops at 5 s for 5 s, then goes on 5 s behind the pictures. From the
  // band's edge on, about every other picture is dropped (the one after a drop goes
  // unchecked), none is longer for it, and the pictures come back into the band.
  rate(5);
  int dropped = 0;
  for (int k = 0; k < 150; ++k) {
    const double t = k * 0.2;
    sound_until(t < 10 ? std::min(t, 5.0) : t - 5);
    const int n = picture(t, 0.2);
    dropped += n == 0;
    EXPECT_LE(n, 5) << k;
  }
  EXPECT_GT(dropped, 15);
  EXPECT_NEAR(double(flow.frames_delivered()), double(flow.frames_audio()), 10 + 2 * 5);
}

// ASF stamps pictures and sound to the millisecond: 33 and 34 ms apart at 29.97. At the
// commonest rates, over minutes, a picture at the encoder's own rate goes in once, whether
// the sound runs ahead or behind, checked or not; faster pictures are dropped as the rate
// asks, and only while checked, and none is repeated.
TEST_F(SlowPictures, MillisecondStampsAtCommonRatesAddNothing) {
  const double rates[] = {24000.0 / 1001, 25, 30000.0 / 1001, 50, 60000.0 / 1001};
  for (double fps : rates) {
    for (bool sync : {true, false}) {
      for (double sound_lead : {-0.1, 0.1}) {
        SCOPED_TRACE(testing::Message() << fps << " fps, sync " << sync << ", sound lead " << sound_lead);
        rate(fps);
        flow.set_av_sync(sync);
        const bool same = std::fabs(encode_rate() - fps) < 0.01;
        const int pictures = int(180 * fps);
        int repeated = 0, dropped = 0;
        for (int k = 0; k < pictures; ++k) {
          sound_until(k / fps + sound_lead, true);
          const double start = std::round(k / fps * 1000) / 1000, next = std::round((k + 1) / fps * 1000) / 1000;
          const int n = picture(start, next - start);
          repeated += n > 1;
          dropped += n == 0;
        }
        EXPECT_EQ(repeated, 0);
        if (same || !sync) {
          EXPECT_EQ(dropped, 0);
          EXPECT_EQ(flow.frames_delivered(), std::uint64_t(pictures));
        } else {
          EXPECT_NEAR(double(flow.frames_delivered()), double(flow.frames_audio()), flow.format().distance + 2.0);
        }
      }
    }
  }
}

// A gap in the sound (no packets for 6 s) becomes silence of its length from a buffer of
// the flow's own, in bounded chunks, so the sound after it keeps its time; the decoder's
// samples are not written. Stamps a millisecond off make none.
TEST_F(Flow, SoundGapBecomesSilenceOfItsLength) {
  const struct {
    std::uint32_t rate, bits, channels;
  } waves[] = {{8000, 8, 1}, {44100, 16, 2}, {48000, 16, 1}};
  for (const auto& w : waves) {
    SCOPED_TRACE(testing::Message() << w.rate << " Hz, " << w.bits << " bits, " << w.channels << " channels");
    FlowFormat f = flow.format();
    f.sample_rate = w.rate;
    f.bits_per_sample = w.bits;
    f.channels = w.channels;
    flow.set_format(f);
    flow.reset_sync();
    audio.delivered.clear();
    const LONG block = LONG(w.bits / 8 * w.channels), chunk = LONG(w.rate / 20) * block;  // 50 ms
    std::vector<FakeSample*> real;
    for (int i = 0; i < 200; ++i) {
      if (i >= 40 && i < 160) continue;  // nothing from 2 s to 8 s
      FakeSample& s = keep(chunk, i * kSecond / 20 + (i % 2 ? 10000 : 0));
      std::memset(s.buffer_.data(), 0x11, s.buffer_.size());
      real.push_back(&s);
      flow.on_audio(&s);
    }
    long silence = 0;
    size_t first_silence = 0, last_silence = 0;
    for (size_t i = 0; i < audio.delivered.size(); ++i) {
      const FakePin::Delivery& d = audio.delivered[i];
      if (std::find(real.begin(), real.end(), d.sample) != real.end()) continue;
      if (silence == 0) first_silence = i;
      last_silence = i;
      silence += d.length;
      EXPECT_EQ(d.fill, w.bits == 8 ? 0x80 : 0);
      EXPECT_EQ(d.length % block, 0);
      EXPECT_LE(d.length, SilenceFeed::kChunkBytes);
    }
    EXPECT_EQ(silence, 6 * LONG(w.rate) * block);
    EXPECT_EQ(first_silence, 40u);  // right after the sound before the gap
    EXPECT_EQ(audio.delivered[last_silence + 1].sample, real[40]);
    EXPECT_EQ(audio.delivered[first_silence].start, 2 * kSecond);
    for (FakeSample* s : real) ASSERT_EQ(s->buffer_[0], 0x11);
    EXPECT_EQ(flow.audio_bytes(), std::uint64_t(10 * w.rate * std::uint32_t(block)));
  }
}

// No pictures for 7 s (a still in a screen recording): the last one stays until the next
// one's time, with or without the check, and the pictures after it go on once each. The
// flow lets go of the picture it keeps when the run is reset.
TEST_F(Flow, PictureGapShowsTheLastPictureUntilTheNext) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    format(sync);
    flow.reset_sync();
    sound_frames = 0;
    for (int k = 0; k < 50; ++k) {
      sound_to(k / 25.0);
      ASSERT_EQ(picture_at(k / 25.0), 1) << k;
    }
    FakeSample& last = *kept.back();
    EXPECT_EQ(last.refs, 1);
    sound_to(9);
    FakeSample& next = keep(64, 9 * kSecond, -1, kSecond / 25);
    flow.on_video(&next);
    EXPECT_EQ(video.count_of(&last), 175);  // 2 s to 9 s
    EXPECT_EQ(video.count_of(&next), 1);
    EXPECT_EQ(video.delivered.back().sample, &next);
    video.delivered.clear();
    EXPECT_EQ(last.refs, 0);
    for (int k = 1; k < 50; ++k) {
      sound_to(9 + k / 25.0);
      ASSERT_EQ(picture_at(9 + k / 25.0), 1) << k;
    }
    EXPECT_EQ(flow.frames_delivered(), 275u);
    flow.reset_sync();
    EXPECT_EQ(kept.back()->refs, 0);
  }
}

// Sound that starts over a second after the pictures: every picture is kept, and silence
// goes under them up to the sound, whichever thread comes first. Up to a second the start's
// correction drops the pictures before the sound (the first test). Pictures that never come
// hold the sound back for a moment only.
TEST_F(Flow, SoundOverASecondLateKeepsEveryPictureOverSilence) {
  constexpr long kLateBytes = 5 * 44100 * 4;
  auto silence = [&] {
    long n = 0;
    for (auto& d : audio.delivered) n += d.fill == 0 ? d.length : 0;
    return n;
  };
  // The pictures first, as their packets come first in the file.
  for (int k = 0; k < 125; ++k) ASSERT_EQ(picture_at(k / 25.0), 1) << k;
  sound_frames = 125;
  sound_to(5);
  EXPECT_EQ(silence(), kLateBytes);
  EXPECT_EQ(audio.delivered.front().start, 0);
  for (int k = 125; k < 250; ++k) {
    sound_to(k / 25.0);
    ASSERT_EQ(picture_at(k / 25.0), 1) << k;
  }
  EXPECT_EQ(flow.initial_correction(), 0);
  EXPECT_EQ(flow.frames_delivered(), 250u);

  // The sound first: it learns from the first picture how late it is.
  flow.reset_sync();
  audio.delivered.clear();
  FakeSample first(kBytesPerFrame, 5 * kSecond);
  auto sound = std::async(std::launch::async, [&] { flow.on_audio(&first); });
  EXPECT_EQ(picture_at(0), 1);
  ASSERT_EQ(sound.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(silence(), kLateBytes);
  EXPECT_EQ(audio.delivered.back().sample, &first);
  EXPECT_EQ(picture_at(0.04), 1);

  // No picture comes: the sound goes on as it starts.
  flow.reset_sync();
  audio.delivered.clear();
  FakeSample alone(kBytesPerFrame, 5 * kSecond);
  flow.on_audio(&alone);
  EXPECT_EQ(silence(), 0);
  ASSERT_EQ(audio.delivered.size(), 1u);
}

TEST_F(Flow, AudioTotalsPastHalfAGigabyteStayExact) {
  FakeSample big(0, 0, LONG(1) << 29);  // no data is touched outside seek mode
  flow.on_audio(&big);
  flow.on_audio(&big);
  flow.on_audio(&big);
  EXPECT_EQ(flow.audio_bytes(), std::uint64_t(3) << 29);
  // A from 2^30 bytes before the third sample.
  EXPECT_EQ(flow.frames_audio(), std::uint64_t((double(std::uint64_t(1) << 30) / 4) * 25 / 44100));
  // and the video is not taken for far ahead: frames are added, none dropped
  std::vector<int> got = frames(32);
  EXPECT_EQ(got[30], 2);
  EXPECT_EQ(got[31], 1);
}

TEST_F(Flow, SamplesAreHandedOnNotCopied) {
  FakeSample a(4096, 0);
  FakeSample& v = keep(64, 0);
  flow.on_audio(&a);
  flow.on_video(&v);
  ASSERT_EQ(audio.delivered.size(), 1u);
  EXPECT_EQ(audio.delivered[0].sample, &a);
  EXPECT_EQ(audio.delivered[0].length, 4096);
  EXPECT_EQ(a.buffer_[0], 0xAA);
  EXPECT_EQ(video.count_of(&v), 1);
}

TEST_F(Flow, PausedOrStoppingDropsEverything) {
  for (int state : {int(kPaused), int(kStopped), -1}) {
    SCOPED_TRACE(state);
    flow.state = state < 0 ? kRunning : state;
    flow.stopping = state < 0;
    FakeSample a(4096, 0), v(64, 0);
    flow.on_audio(&a);
    flow.on_video(&v);
    EXPECT_TRUE(audio.delivered.empty());
    EXPECT_TRUE(video.delivered.empty());
    EXPECT_EQ(flow.audio_bytes(), 0u);
  }
}

TEST_F(Flow, SeekingShowsEachFrameFifteenTimesWithSilence) {
  flow.seeking = true;
  FakeSample v(64, 0);
  flow.on_video(&v);
  EXPECT_EQ(video.count_of(&v), 15);
  EXPECT_TRUE(flow.video_seen);

  FakeSample a(8192, 0);
  flow.on_audio(&a);
  long total = 0;
  for (auto& d : audio.delivered) {
    EXPECT_EQ(d.sample, &a);
    EXPECT_LE(d.length, 8192);
    total += d.length;
  }
  EXPECT_EQ(total, 105840);  // 15 frames at 25 fps of 44.1 kHz 16-bit stereo
  for (BYTE b : a.buffer_) ASSERT_EQ(b, 0);
  EXPECT_TRUE(flow.audio_seen);
  EXPECT_EQ(flow.audio_bytes(), 0u);  // seeking counts nothing

  audio.delivered.clear();
  FakeSample empty(0, 0);
  flow.on_audio(&empty);
  EXPECT_TRUE(audio.delivered.empty());
}

// 8-bit PCM is unsigned: zero bytes would be a loud click under every still picture.
TEST_F(Flow, SeekingSilenceOfEightBitSoundIsTheMiddleValue) {
  FlowFormat f = flow.format();
  f.bits_per_sample = 8;
  f.channels = 1;
  f.sample_rate = 8000;
  flow.set_format(f);
  flow.seeking = true;
  FakeSample v(64, 0);
  flow.on_video(&v);
  FakeSample a(1024, 0);
  flow.on_audio(&a);
  long total = 0;
  for (auto& d : audio.delivered) total += d.length;
  EXPECT_EQ(total, 4800);  // 15 frames at 25 fps of 8 kHz 8-bit mono
  for (BYTE b : a.buffer_) ASSERT_EQ(b, 0x80);
}

TEST_F(Flow, SeekingAudioWithoutVideoIsDroppedAfterTheWait) {
  format(1, 2);
  flow.seeking = true;
  FakeSample a(8192, 0);
  const auto t0 = std::chrono::steady_clock::now();
  flow.on_audio(&a);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_TRUE(audio.delivered.empty());
  EXPECT_TRUE(flow.audio_seen);
  EXPECT_EQ(a.buffer_[0], 0xAA);
}

// ---- encoded chunks

struct Received {
  std::string bytes;
  int calls = 0;
};
void collect(std::uint8_t* data, std::uint32_t length, std::uint8_t* context) {
  auto* r = reinterpret_cast<Received*>(context);
  r->bytes.append(reinterpret_cast<char*>(data), length);
  ++r->calls;
}

TEST_F(Flow, ChunksGoToShadowAndClientInEveryState) {
  qbx::testkit::TempDir dir;
  const std::string path = dir.str() + "/test.mpg";
  flow.open_shadow(path);
  Received r;
  flow.set_callback(&collect, reinterpret_cast<std::uint8_t*>(&r));
  for (int state : {int(kRunning), int(kPaused), int(kStopped)}) {
    flow.state = state;
    FakeSample s(100, 0, 40 + state);
    std::memset(s.buffer_.data(), 'a' + state, s.buffer_.size());
    flow.on_encoded(&s);
  }
  flow.close_shadow();
  EXPECT_EQ(r.calls, 3);
  EXPECT_EQ(r.bytes, std::string(42, 'c') + std::string(41, 'b') + std::string(40, 'a'));
  std::ifstream in(path, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(), r.bytes);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ShadowPath, RefusesALinkInPlaceOfItsFolder) {
  qbx::testkit::TempDir dir;
  const std::string tmp = dir.str() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  {
    qbx::testkit::ScopedEnv tmpdir("TMPDIR", tmp);
    const std::string own = tmp + "/qbx-" + std::to_string(::getuid());
    EXPECT_EQ(shadow_file_path(), own + "/test.mpg");
    ::rmdir(own.c_str());
    ASSERT_EQ(::symlink(dir.str().c_str(), own.c_str()), 0);
    EXPECT_EQ(shadow_file_path(), "");
  }

  // An existing link at the file itself is not followed.
  SampleFlow flow;
  const std::string target = dir.str() + "/target";
  std::ofstream(target) << "keep";
  const std::string link = dir.str() + "/test.mpg";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  flow.open_shadow(link);
  EXPECT_FALSE(flow.shadow_open());
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
  SampleFlow* flow = nullptr;
  bool unhook_inside = false;
};
void blocking(std::uint8_t*, std::uint32_t, std::uint8_t* context) {
  auto* g = reinterpret_cast<Gate*>(context);
  if (g->unhook_inside) {
    g->flow->set_callback(nullptr, nullptr);  // must not wait for itself
    return;
  }
  g->entered.set_value();
  g->released.wait();
}

TEST_F(Flow, UnhookingWaitsForTheRunningCallback) {
  Gate gate;
  flow.set_callback(&blocking, reinterpret_cast<std::uint8_t*>(&gate));
  FakeSample s(10, 0);
  std::thread encoder([&] { flow.on_encoded(&s); });
  gate.entered.get_future().wait();
  auto unhooked = std::async(std::launch::async, [&] { flow.set_callback(nullptr, nullptr); });
  EXPECT_EQ(unhooked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.release.set_value();
  EXPECT_EQ(unhooked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  encoder.join();
  // Nothing runs after the unhook.
  Received r;
  flow.on_encoded(&s);
  EXPECT_EQ(r.calls, 0);
}

TEST_F(Flow, UnhookingFromInsideTheCallbackReturns) {
  Gate gate;
  gate.flow = &flow;
  gate.unhook_inside = true;
  flow.set_callback(&blocking, reinterpret_cast<std::uint8_t*>(&gate));
  FakeSample s(10, 0);
  auto done = std::async(std::launch::async, [&] { flow.on_encoded(&s); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qbx::transcoder
