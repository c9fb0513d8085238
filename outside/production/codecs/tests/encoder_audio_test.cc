// The MPEG encoder's sound: every PCM layout it takes comes out as MPEG-1 Layer II of the
// right length and loudness, what it cannot take is refused when the pins connect, and a
// stream it cannot go on with fails instead of ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "qbx_codecs.h"
#include "testkit/command.h"
#include "testkit/graph_harness.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"

namespace qbx::codecs {
namespace {

using testkit::first_pin;
using testkit::query;

constexpr double kPi = 3.14159265358979;
constexpr double kToneAmplitude = 0.25;  // of full scale
const double kToneRmsDb = 20 * std::log10(kToneAmplitude / std::sqrt(2.0));

HRESULT collect(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* context) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(p), size_t(sample->GetActualDataLength()));
  return S_OK;
}

HRESULT count_end(void* context) {
  ++*static_cast<int*>(context);
  return S_OK;
}

struct Pcm {
  DWORD rate;
  WORD bits;
  WORD channels;
  WORD tag = WAVE_FORMAT_PCM;
  WORD block = 0;  // 0: channels x bits / 8
};

// Tag 3 is float; WAVE_FORMAT_EXTENSIBLE names integers in its SubFormat, all bits valid.
CMediaType audio_type(const Pcm& f) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(f.tag == WAVE_FORMAT_IEEE_FLOAT ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const WORD block = f.block ? f.block : WORD(f.channels * f.bits / 8);
  WAVEFORMATEXTENSIBLE ext{{f.tag, f.channels, f.rate, f.rate * block, block, f.bits, 0}, f.bits, 0, MEDIASUBTYPE_PCM};
  if (f.tag == WAVE_FORMAT_EXTENSIBLE) ext.Format.cbSize = kWaveExtensibleExtra;
  mt.SetFormat(reinterpret_cast<BYTE*>(&ext), f.tag == WAVE_FORMAT_EXTENSIBLE ? sizeof ext : sizeof ext.Format);
  return mt;
}

// n samples of a 1 kHz tone from the first one, in the layout of f.
std::string tone(const Pcm& f, int first, int n) {
  std::string out;
  for (int i = first; i < first + n; ++i) {
    const double v = kToneAmplitude * std::sin(2 * kPi * 1000 * i / f.rate);
    for (int c = 0; c < f.channels; ++c) {
      if (f.tag == WAVE_FORMAT_IEEE_FLOAT && f.bits == 32) {
        const auto s = float(v);
        out.append(reinterpret_cast<const char*>(&s), sizeof s);
      } else if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
      } else if (f.bits == 8) {
        out.push_back(char(uint8_t(std::lround(128 + 127 * v))));
      } else if (f.bits == 24) {
        const auto s = int32_t(std::lround(v * 8388607.0));
        out.append(reinterpret_cast<const char*>(&s), 3);  // little-endian
      } else {
        const auto s = int32_t(std::lround(v * (f.bits == 16 ? 32767.0 : 2147483647.0)));
        out.append(reinterpret_cast<const char*>(&s), f.bits / 8);  // little-endian
      }
    }
  }
  return out;
}

class EncoderAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testkit::TempDir dir;
    work_dir_ = dir.str();
    ASSERT_EQ(testkit::register_com_servers(work_dir_, QBXREGSVR_PATH,
                                            {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, CODECS_SERVER_PATH}),
              "");
  }
  void SetUp() override { new_graph(); }
  void TearDown() override { let_go(); }

  void let_go() {
    if (apush_) apush_->Release();
    apush_ = nullptr;
    if (grabber_cb_) {
      grabber_cb_->SetSampleCallback(nullptr, nullptr);
      grabber_cb_->SetEndOfStreamCallback(nullptr, nullptr);
      grabber_cb_->Release();
    }
    grabber_cb_ = nullptr;
    if (samples_) {
      samples_->Decommit();
      samples_->Release();
    }
    samples_ = nullptr;
    harness_.reset();
  }
  void new_graph() {
    let_go();
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    harness_->without_clock();
    stream_.clear();
    ends_ = 0;
  }

  // Audio push source -> encoder (audio alone) -> encoder grabber -> null renderer. The
  // connection's result: the encoder's audio pin takes the type or refuses it.
  HRESULT build(const Pcm& f) {
    IGraphBuilder* g = harness_->graph();
    encoder_ = harness_->add(CLSID_MpegEncoder, u"Main Concept Mpeg Audio Encoder");
    IBaseFilter* source = harness_->add(CLSID_AudioPushSource, u"Audio Push Source");
    IBaseFilter* grabber = harness_->add(CLSID_QbxSampleGrabber, u"Encoder Grabber");
    IBaseFilter* renderer = harness_->add(CLSID_EncoderNullRenderer, u"Encoder Null Renderer");
    if (!encoder_ || !source || !grabber || !renderer) return E_FAIL;
    IPin* out = first_pin(source, PINDIR_OUTPUT);
    apush_ = query<IPushPinControl>(out, IID_IAudioPushPin);
    CMediaType mt = audio_type(f);
    HRESULT hr = apush_->SetMediaType(&mt);
    IPin* in = pin(encoder_, 1);
    // Straight to the encoder: no converter may come between.
    if (SUCCEEDED(hr)) hr = g->ConnectDirect(out, in, nullptr);
    out->Release();
    in->Release();
    if (FAILED(hr)) return hr;
    IPin* eout = pin(encoder_, 2);
    IPin* gin = first_pin(grabber, PINDIR_INPUT);
    EXPECT_EQ(g->Connect(eout, gin), S_OK);
    eout->Release();
    gin->Release();
    EXPECT_EQ(harness_->connect(grabber, renderer), S_OK);
    grabber_cb_ = query<IGrabberCallbacks>(grabber, IID_IGrabberCallbacks);
    grabber_cb_->SetSampleCallback(collect, &stream_);
    grabber_cb_->SetEndOfStreamCallback(count_end, &ends_);
    CreateMemoryAllocator(&samples_);
    ALLOCATOR_PROPERTIES want{2, 1 << 20, 1, 0}, got{};
    samples_->SetProperties(&want, &got);
    samples_->Commit();
    return S_OK;
  }

  static IPin* pin(IBaseFilter* f, int n) {
    IEnumPins* pins = nullptr;
    f->EnumPins(&pins);
    IPin* p = nullptr;
    pins->Skip(ULONG(n));
    pins->Next(1, &p, nullptr);
    pins->Release();
    return p;
  }

  // Delivers the bytes as one sample, with a new type when one is given.
  HRESULT deliver(const std::string& bytes, REFERENCE_TIME at, const CMediaType* type = nullptr) {
    IMediaSample* s = nullptr;
    samples_->GetBuffer(&s, nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes.data(), bytes.size());
    REFERENCE_TIME end = at + 1;
    s->SetTime(&at, &end);
    if (type) s->SetMediaType(const_cast<CMediaType*>(type));
    HRESULT hr = apush_->Deliver(s, LONG(bytes.size()));
    s->Release();
    return hr;
  }

  // Seconds of tone in the layout of f, in tenths.
  void deliver_tone(const Pcm& f, double seconds) {
    const int total = int(std::lround(seconds * f.rate)), step = int(f.rate / 10);
    for (int at = 0; at < total; at += step)
      ASSERT_EQ(deliver(tone(f, at, std::min(step, total - at)), REFERENCE_TIME(at) * 10000000 / f.rate), S_OK);
  }

  std::string save(const std::string& name) {
    const std::string path = work_dir_ + "/" + name;
    testkit::write_file(path, stream_);
    return path;
  }

  static inline std::string work_dir_;
  std::optional<testkit::GraphHarness> harness_;
  IBaseFilter* encoder_ = nullptr;
  IPushPinControl* apush_ = nullptr;
  IGrabberCallbacks* grabber_cb_ = nullptr;
  IMemAllocator* samples_ = nullptr;
  std::string stream_;
  int ends_ = 0;
};

// The sound's own length (the sum of its frames) and its loudness, decoded by ffmpeg.
struct Heard {
  std::string codec, rate, channels;
  double seconds = 0;
  double rms_db = -1000;
};

Heard hear(const std::string& file) {
  Heard h;
  auto p = testkit::probe(file);
  for (int i = 0; i < 4; ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    if (p[s + "codec_type"] != "audio") continue;
    h.codec = p[s + "codec_name"];
    h.rate = p[s + "sample_rate"];
    h.channels = p[s + "channels"];
  }
  std::istringstream frames(testkit::capture_output(
      {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=duration_time", "-of", "csv=p=0", file}));
  for (std::string line; std::getline(frames, line);)
    if (!line.empty()) h.seconds += std::stod(line);
  std::istringstream levels(testkit::capture_output(
      {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "amovie=" + file + ",astats=metadata=1:reset=0", "-show_entries",
       "frame_tags=lavfi.astats.Overall.RMS_level", "-of", "csv=p=0"}));
  for (std::string line; std::getline(levels, line);)
    if (!line.empty()) h.rms_db = std::stod(line);  // the last: over the whole sound
  return h;
}

TEST_F(EncoderAudio, EveryRateAndLayoutBecomesLayerTwoOfTheSameLength) {
  const struct {
    Pcm in;
    const char* out_rate;
  } cases[] = {
      {{8000, 8, 1}, "48000"},   {{11025, 16, 1}, "48000"}, {{12000, 16, 2}, "48000"},
      {{16000, 16, 2}, "48000"}, {{22050, 16, 2}, "48000"}, {{22050, 8, 2}, "48000"},
      {{24000, 16, 1}, "48000"}, {{32000, 16, 2}, "32000"}, {{44100, 32, 2}, "44100"},
      {{48000, 16, 6}, "48000"}, {{96000, 16, 2}, "48000"},
      // 24-bit integers, floats of 32 and 64 bits, and WAVE_FORMAT_EXTENSIBLE.
      {{44100, 24, 2}, "44100"}, {{48000, 32, 2, WAVE_FORMAT_IEEE_FLOAT}, "48000"},
      {{44100, 64, 2, WAVE_FORMAT_IEEE_FLOAT}, "44100"}, {{44100, 24, 2, WAVE_FORMAT_EXTENSIBLE}, "44100"},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.in.rate) + "_" + std::to_string(c.in.bits) + "_" +
                             std::to_string(c.in.channels) + "_" + std::to_string(c.in.tag);
    SCOPED_TRACE(name);
    new_graph();
    ASSERT_EQ(build(c.in), S_OK);
    ASSERT_EQ(harness_->control()->Run(), S_OK);
    deliver_tone(c.in, 2.0);
    apush_->SignalStop();
    LONG code = 0;
    ASSERT_EQ(harness_->events()->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    harness_->control()->Stop();
    Heard h = hear(save(name + ".mpg"));
    EXPECT_EQ(h.codec, "mp2");
    EXPECT_EQ(h.rate, c.out_rate);
    EXPECT_EQ(h.channels, "2");
    // Whole frames of 1152 samples: up to one more than the sound needs.
    EXPECT_NEAR(h.seconds, 2.0, 0.05);
    // The tone as loud as it was: mono on both sides, 8-bit as unsigned. A down-mix of more
    // channels sets its own level, but is no silence.
    if (c.in.channels <= 2) EXPECT_NEAR(h.rms_db, kToneRmsDb, 1.5);
    else EXPECT_GT(h.rms_db, kToneRmsDb - 10);
  }
}

TEST_F(EncoderAudio, WhatCannotBeConvertedIsRefusedWhenThePinsConnect) {
  const Pcm refused[] = {
      {44100, 20, 2, WAVE_FORMAT_PCM, 6},    // no such sample format
      {44100, 12, 2, WAVE_FORMAT_PCM, 4},
      {44100, 16, 2, WAVE_FORMAT_IEEE_FLOAT},  // no float of 16 bits
      {44100, 8, 2, WAVE_FORMAT_EXTENSIBLE, 4},  // a block of 16-bit samples
      {44100, 16, 9},                        // more channels than the mix takes
      {2000, 16, 2},                         // below any rate of sound
      {384000, 16, 2},
      {44100, 16, 2, WAVE_FORMAT_PCM, 3},    // samples that do not fill their block
  };
  for (const Pcm& f : refused) {
    SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.bits) + " bits, " + std::to_string(f.channels));
    new_graph();
    EXPECT_TRUE(FAILED(build(f)));
  }
}

// Settings the encoder cannot take fail the graph's run: the stream is never begun empty.
TEST_F(EncoderAudio, SettingsTheEncoderCannotTakeFailTheRun) {
  ASSERT_EQ(build({22050, 16, 2}), S_OK);
  auto* audio = query<IMCMpegAudioEncoder>(encoder_, IID_IMCMpegAudioEncoder);
  MpegAudioSettings a{};
  audio->GetSettings(&a);
  a.audio_bitrate = 100;  // no bit rate of Layer II
  ASSERT_EQ(audio->SetSettings(&a), S_OK);
  EXPECT_TRUE(FAILED(harness_->control()->Run()));
  EXPECT_TRUE(stream_.empty());

  a.audio_bitrate = 224;  // the default: at 22.05 kHz it needs the resampling to 48 kHz
  ASSERT_EQ(audio->SetSettings(&a), S_OK);
  audio->Release();
  EXPECT_EQ(harness_->control()->Run(), S_OK);
}

// Sound whose type changes on the way goes on in the new type; a type the pin refuses ends
// the stream as a failure, with no end of stream after it.
TEST_F(EncoderAudio, ATypeChangeGoesOnOrFails) {
  const Pcm first{22050, 16, 2}, second{44100, 16, 1};
  ASSERT_EQ(build(first), S_OK);
  ASSERT_EQ(harness_->control()->Run(), S_OK);
  ASSERT_EQ(deliver(tone(first, 0, 22050), 0), S_OK);
  CMediaType changed = audio_type(second);
  ASSERT_EQ(deliver(tone(second, 0, 44100), 10000000, &changed), S_OK);
  apush_->SignalStop();
  LONG code = 0;
  ASSERT_EQ(harness_->events()->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  harness_->control()->Stop();
  Heard h = hear(save("changed.mpg"));
  EXPECT_NEAR(h.seconds, 2.0, 0.05);
  EXPECT_NEAR(h.rms_db, kToneRmsDb, 1.5);

  harness_->control()->Run();
  stream_.clear();
  ASSERT_EQ(deliver(tone(first, 0, 22050), 0), S_OK);
  CMediaType refused = audio_type({22050, 12, 2, WAVE_FORMAT_PCM, 4});
  EXPECT_TRUE(FAILED(deliver(tone(first, 0, 2205), 10000000, &refused)));
  EXPECT_TRUE(FAILED(deliver(tone(first, 0, 2205), 11000000)));
  apush_->SignalStop();
  // The failure is told, and nothing after it: no end of stream, no completion.
  std::vector<LONG> events = harness_->drain(2000);
  EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), EC_COMPLETE), events.end());
  EXPECT_EQ(ends_, 1);  // the first run's
  harness_->control()->Stop();
}

}  // namespace
}  // namespace qbx::codecs
