// The filters installed beside the transcoder, in graphs of the graph server.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <chrono>
#include <sstream>
#include <thread>

#include "qbx_codecs.h"
#include "platform/com/runtime.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "platform/sys/process.h"
#include "testkit/graph_harness.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"

namespace qbx::codecs {
namespace {

using namespace std::chrono_literals;

// The suite's temporary directory, set once in SetUpTestSuite; every test writes its files there.
std::string work_dir;

using testkit::first_pin;
using testkit::query;

// What the sample callback saw, updated from the delivering thread; thread holds the last caller's
// id, guarded by mutex.
struct Calls {
  std::atomic<int> samples{0};
  std::atomic<int> timed{0};
  std::atomic<int> ends{0};
  std::atomic<bool> fail_odd{false};
  std::thread::id thread;
  std::mutex mutex;
};

HRESULT on_sample(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME* stop, BOOL valid, void* context) {
  auto* c = static_cast<Calls*>(context);
  // n is the count before this sample, so with fail_odd the second, fourth and every later
  // even-numbered sample fails.
  int n = c->samples++;
  // Only samples with a valid time and a span of positive length count as timed.
  if (valid && start && stop && *stop > *start) ++c->timed;
  {
    std::lock_guard lock(c->mutex);
    c->thread = std::this_thread::get_id();
  }
  return c->fail_odd && n % 2 == 1 ? E_FAIL : S_OK;
}

HRESULT on_end(void* context) {
  ++static_cast<Calls*>(context)->ends;
  return S_OK;
}

class CodecsTest : public ::testing::Test {
 protected:
  // Registers the COM servers once for the suite and makes a clip of 2 s at 25 frames a second,
  // which is 50 frames, the count the grabber test expects.
  static void SetUpTestSuite() {
    static testkit::TempDir dir;
    work_dir = dir.str();
    ASSERT_EQ(testkit::register_com_servers(work_dir, QBXREGSVR_PATH, {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, CODECS_SERVER_PATH}), "");
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                                     "mpeg4", "-vtag", "DX50", work_dir + "/clip.avi"}));
  }
  void SetUp() override {
    // Each test gets a fresh harness and graph; TearDown drops it.
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    graph_ = harness_->graph();
    control_ = harness_->control();
    events_ = harness_->events();
  }
  void TearDown() override { harness_.reset(); }
  IBaseFilter* add(REFCLSID clsid, const char16_t* name) { return harness_->add(clsid, name); }
  HRESULT connect(IBaseFilter* from, IBaseFilter* to) { return harness_->connect(from, to); }
  std::vector<LONG> drain(LONG timeout_ms) { return harness_->drain(timeout_ms); }

  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  std::optional<testkit::GraphHarness> harness_;
};

TEST_F(CodecsTest, GrabberTakesItsTypeAndHandsEverySampleToTheCallback) {
  IBaseFilter* source = add(dshow::av::CLSID_AsyncReader, u"Source File Reader");
  auto* fs = query<IFileSourceFilter>(source, IID_IFileSourceFilter);
  std::string path = work_dir + "/clip.avi";
  std::u16string name(path.begin(), path.end());
  ASSERT_EQ(fs->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr), S_OK);
  fs->Release();
  IBaseFilter* splitter = add(dshow::av::CLSID_AviSplitter, u"AVI Splitter");
  ASSERT_EQ(connect(source, splitter), S_OK);
  IBaseFilter* grabber = add(CLSID_QbxSampleGrabber, u"Video Grabber");
  IBaseFilter* renderer = add(CLSID_EncoderNullRenderer, u"Video Null Renderer");
  auto* cb = query<IGrabberCallbacks>(grabber, IID_IGrabberCallbacks);
  ASSERT_NE(cb, nullptr);

  // Zero-initialized, so every GUID starts as GUID_NULL and only the parts set below restrict the
  // grabber.
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(cb->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);
  // Audio only: the splitter's video cannot reach it, not even through a decoder.
  mt.majortype = MEDIATYPE_Audio;
  cb->SetAcceptedMediaType(&mt);
  // The grabber accepts only audio, so no path from the splitter's video output can reach it.
  EXPECT_TRUE(FAILED(connect(splitter, grabber)));
  // Video RGB32: the graph puts a decoder in between.
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB32;
  cb->SetAcceptedMediaType(&mt);
  // Only major type and subtype are set, so any decoder output of RGB32 video is accepted,
  // whatever its format type.
  ASSERT_EQ(connect(splitter, grabber), S_OK);
  ASSERT_EQ(connect(grabber, renderer), S_OK);
  AM_MEDIA_TYPE got{};
  ASSERT_EQ(cb->GetConnectedMediaType(&got), S_OK);
  EXPECT_EQ(got.subtype, MEDIASUBTYPE_RGB32);
  // The format type was not restricted; it is whatever the inserted decoder offers.
  EXPECT_EQ(got.formattype, FORMAT_VideoInfo);
  FreeMediaType(got);

  Calls calls;
  calls.fail_odd = true;  // a failing callback drops its sample and nothing more
  cb->SetSampleCallback(on_sample, &calls);
  cb->SetEndOfStreamCallback(on_end, &calls);
  harness_->without_clock();
  LONG code = 0;
  ASSERT_EQ(harness_->run_to_end(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Every sample reaches the callback even though half of them fail; failing drops a sample, not
  // the stream, and the end still arrives exactly once.
  EXPECT_EQ(calls.samples, 50);
  EXPECT_EQ(calls.timed, 50);
  EXPECT_EQ(calls.ends, 1);
  cb->SetSampleCallback(nullptr, nullptr);
  cb->Release();
}

// A sample of n bytes from an allocator of the test's own.
struct OwnSamples {
  IMemAllocator* allocator = nullptr;
  OwnSamples() {
    CreateMemoryAllocator(&allocator);
    ALLOCATOR_PROPERTIES want{4, 64, 1, 0}, got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
  }
  ~OwnSamples() {
    allocator->Decommit();
    allocator->Release();
  }
  // Each sample is timed from at to at + 1, in 100 ns units.
  IMediaSample* get(REFERENCE_TIME at) {
    IMediaSample* s = nullptr;
    allocator->GetBuffer(&s, nullptr, nullptr, 0);
    REFERENCE_TIME end = at + 1;
    s->SetTime(&at, &end);
    return s;
  }
};

TEST_F(CodecsTest, PushSourceDeliversOnTheCallersThreadAndStopsOnce) {
  const struct {
    CLSID clsid;
    IID control;
    GUID major;
  } kSources[] = {
      {CLSID_VideoPushSource, IID_IVideoPushPin, MEDIATYPE_Video},
      {CLSID_AudioPushSource, IID_IAudioPushPin, MEDIATYPE_Audio},
  };
  for (const auto& k : kSources) {
    SCOPED_TRACE(k.major == MEDIATYPE_Video ? "video" : "audio");
    IBaseFilter* source = add(k.clsid, k.major == MEDIATYPE_Video ? u"Video Push Source" : u"Audio Push Source");
    IPin* out = first_pin(source, PINDIR_OUTPUT);
    // Each pin answers only its own control IID: the video pin refuses the audio one and the audio
    // pin the video one.
    EXPECT_EQ(query<IPushPinControl>(out, k.major == MEDIATYPE_Video ? IID_IAudioPushPin : IID_IVideoPushPin),
              nullptr);
    auto* push = query<IPushPinControl>(out, k.control);
    ASSERT_NE(push, nullptr);
    CMediaType mt(&k.major);
    // A subtype of GUID_NULL; the grabber restricts nothing, so the connection takes this type as
    // it stands.
    mt.SetSubtype(&GUID_NULL);
    ASSERT_EQ(push->SetMediaType(&mt), S_OK);
    IBaseFilter* grabber = add(CLSID_QbxSampleGrabber, u"Grabber");
    IBaseFilter* renderer = add(CLSID_EncoderNullRenderer, u"Null Renderer");
    ASSERT_EQ(connect(source, grabber), S_OK);
    ASSERT_EQ(connect(grabber, renderer), S_OK);
    // Once connected, the pin's type can no longer change.
    EXPECT_EQ(push->SetMediaType(&mt), VFW_E_ALREADY_CONNECTED);
    auto* cb = query<IGrabberCallbacks>(grabber, IID_IGrabberCallbacks);
    Calls calls;
    cb->SetSampleCallback(on_sample, &calls);

    OwnSamples samples;
    // Two runs: Stop and then Run goes through Pause from stopped, which rearms the pin, so the
    // second run delivers again.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(control_->Run(), S_OK);
      // Far in the future: the null renderer does not wait for the clock.
      for (int i = 0; i < 3; ++i) {
        // 3600 s in 100 ns units: an hour ahead.
        IMediaSample* s = samples.get(REFERENCE_TIME(3600) * 10000000);
        EXPECT_EQ(push->Deliver(s, 10), S_OK);
        // Deliver set the sample's actual length to the 10 bytes asked for.
        EXPECT_EQ(s->GetActualDataLength(), 10);
        s->Release();
      }
      {
        std::lock_guard lock(calls.mutex);
        // Deliver calls Receive directly, so the grabber's callback ran on this test's thread.
        EXPECT_EQ(calls.thread, std::this_thread::get_id());
      }
      EXPECT_EQ(push->SignalStop(), S_OK);
      // The second SignalStop is a no-op that still returns S_OK.
      EXPECT_EQ(push->SignalStop(), S_OK);
      IMediaSample* s = samples.get(0);
      EXPECT_EQ(push->Deliver(s, 10), VFW_E_SAMPLE_REJECTED_EOS);
      // 1000 bytes would exceed the 64-byte buffer, but the stop check comes first, so the answer
      // is still VFW_E_SAMPLE_REJECTED_EOS rather than E_INVALIDARG.
      EXPECT_EQ(push->Deliver(s, 1000), VFW_E_SAMPLE_REJECTED_EOS);
      s->Release();
      LONG code = 0;
      EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
      // Nothing left in the event queue: the repeated SignalStop produced no second completion.
      EXPECT_TRUE(drain(100).empty());  // one end, one completion
      ASSERT_EQ(control_->Stop(), S_OK);
    }
    // Three samples in each of two runs.
    EXPECT_EQ(calls.samples, 6);
    cb->SetSampleCallback(nullptr, nullptr);
    cb->Release();
    push->Release();
    out->Release();
    // The filters are removed so that the next source starts in an empty graph.
    for (IBaseFilter* f : {source, grabber, renderer}) graph_->RemoveFilter(f);
  }
}

}  // namespace
}  // namespace qbx::codecs

namespace qbx::codecs {
namespace {

// Appends the sample's valid bytes to the string in context; on the encoder's grabber this
// rebuilds the whole output stream in delivery order.
HRESULT collect(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* context) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  auto* out = static_cast<std::string*>(context);
  out->append(reinterpret_cast<const char*>(p), size_t(sample->GetActualDataLength()));
  return S_OK;
}

// The knobs of one encode.
struct EncodeRun {
  int frames = 60;         // distinct frames
  int repeat_last = 0;     // extra deliveries of the last frame
  bool video = true;
  double bit_rate = 0;     // 0: the default
  bool split = false;      // through the output splitter: the audio stream alone
  bool sound_ends_early = false;  // the sound's end comes once its two seconds are in
};

class EncoderTest : public CodecsTest {
 protected:
  // Encodes 720x480 RGB32 frames (a moving bar) and 48 kHz stereo PCM (a tone) for two
  // seconds; the output stream, as the encoder grabber saw it.
  std::string encode(const EncodeRun& run) {
    // The encoder's pins are taken by position below: 0 video in, 1 audio in, 2 output.
    IBaseFilter* encoder = add(CLSID_MpegEncoder, u"Main Concept Mpeg Encoder");
    IBaseFilter* vsrc = run.video ? add(CLSID_VideoPushSource, u"Video Push Source") : nullptr;
    IBaseFilter* asrc = add(CLSID_AudioPushSource, u"Audio Push Source");
    IBaseFilter* grabber = add(CLSID_QbxSampleGrabber, u"Encoder Grabber");
    IBaseFilter* renderer = add(CLSID_EncoderNullRenderer, u"Encoder Null Renderer");
    // vsrc is left out of the check because it is null when the run has no video.
    if (!encoder || !asrc || !grabber || !renderer) return "";

    auto* vs = query<IMCMpegVideoEncoder>(encoder, IID_IMCMpegVideoEncoder);
    MpegVideoSettings v{};
    vs->LoadDefaults(0, 0);
    vs->GetSettings(&v);
    EXPECT_EQ(v.frame_rate_code, 4);
    if (run.bit_rate > 0) {
      v.bit_rate = v.avg_bit_rate = run.bit_rate;
      // The peak rate is raised so that it never falls below the new average.
      v.max_bit_rate = std::max(v.max_bit_rate, run.bit_rate);
    }
    EXPECT_EQ(vs->SetSettings(&v), S_OK);
    vs->Release();

    // The nth pin in enumeration order; the caller releases it.
    auto pin_of = [](IBaseFilter* f, int n) {
      IEnumPins* pins = nullptr;
      f->EnumPins(&pins);
      IPin* p = nullptr;
      pins->Skip(ULONG(n));
      pins->Next(1, &p, nullptr);
      pins->Release();
      return p;
    };
    IPushPinControl* vpush = nullptr;
    if (vsrc) {
      IPin* out = pin_of(vsrc, 0);
      vpush = query<IPushPinControl>(out, IID_IVideoPushPin);
      CMediaType mt(&MEDIATYPE_Video);
      mt.SetSubtype(&MEDIASUBTYPE_RGB32);
      mt.SetFormatType(&FORMAT_VideoInfo);
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      std::memset(vih, 0, sizeof *vih);
      // 333667 units of 100 ns give about 29.97 frames a second, the 30000/1001 rate the probe
      // later reports.
      vih->AvgTimePerFrame = 333667;
      // A positive height gives a bottom-up bitmap; the image size is 720 × 480 × 4 = 1382400
      // bytes.
      vih->bmiHeader = {sizeof(BITMAPINFOHEADER), 720, 480, 1, 32, BI_RGB, 720 * 480 * 4, 0, 0, 0, 0};
      EXPECT_EQ(vpush->SetMediaType(&mt), S_OK);
      IPin* in = pin_of(encoder, 0);
      EXPECT_EQ(graph_->Connect(out, in), S_OK);
      out->Release();
      in->Release();
    }
    IPin* aout = pin_of(asrc, 0);
    auto* apush = query<IPushPinControl>(aout, IID_IAudioPushPin);
    {
      CMediaType mt(&MEDIATYPE_Audio);
      mt.SetSubtype(&MEDIASUBTYPE_PCM);
      mt.SetFormatType(&FORMAT_WaveFormatEx);
      // 48 kHz stereo 16-bit PCM: 4 bytes a block, 48000 × 4 = 192000 bytes a second.
      WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
      mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
      EXPECT_EQ(apush->SetMediaType(&mt), S_OK);
      IPin* in = pin_of(encoder, 1);
      EXPECT_EQ(graph_->Connect(aout, in), S_OK);
      aout->Release();
      in->Release();
    }
    IPin* eout = pin_of(encoder, 2);
    // The splitter's first output pin takes the encoder's output's place, so the grabber sees only
    // what the splitter passes on.
    if (run.split) {
      IBaseFilter* splitter = add(CLSID_MpegOutSplitter, u"MPEG Out Splitter");
      IPin* sin = first_pin(splitter, PINDIR_INPUT);
      EXPECT_EQ(graph_->Connect(eout, sin), S_OK);
      sin->Release();
      eout->Release();
      eout = first_pin(splitter, PINDIR_OUTPUT);
    }
    IPin* gin = first_pin(grabber, PINDIR_INPUT);
    EXPECT_EQ(graph_->Connect(eout, gin), S_OK);
    eout->Release();
    gin->Release();
    EXPECT_EQ(connect(grabber, renderer), S_OK);
    std::string stream;
    auto* cb = query<IGrabberCallbacks>(grabber, IID_IGrabberCallbacks);
    cb->SetSampleCallback(collect, &stream);

    IMemAllocator* frames = nullptr;
    CreateMemoryAllocator(&frames);
    // Two buffers big enough for a frame; the audio chunks (4800 × 4 = 19200 bytes) come from the
    // same allocator.
    ALLOCATOR_PROPERTIES want{2, 720 * 480 * 4, 1, 0}, got{};
    frames->SetProperties(&want, &got);
    frames->Commit();
    EXPECT_EQ(control_->Run(), S_OK);
    // 4800 stereo sample frames at 48 kHz are 100 ms.
    const int chunk = 4800;  // 100 ms
    int audio_sent = 0;
    bool sound_ended = false;
    // At least 20 rounds, so a run with few frames still sends audio in step; what is missing
    // after the loop is filled with silence below.
    for (int i = 0; i < std::max(run.frames, 20); ++i) {
      if (vpush && i < run.frames) {
        IMediaSample* s = nullptr;
        frames->GetBuffer(&s, nullptr, nullptr, 0);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        for (int y = 0; y < 480; ++y)
          for (int x = 0; x < 720; ++x) {
            BYTE* px = p + (y * 720 + x) * 4;
            px[0] = BYTE(x + i * 8);
            px[1] = BYTE(y);
            px[2] = BYTE((x / 90 == i % 8) ? 255 : 40);
            px[3] = 0;
          }
        // The last frame's sample is delivered 1 + repeat_last times, unchanged.
        int times = 1 + (i == run.frames - 1 ? run.repeat_last : 0);
        for (int k = 0; k < times; ++k) EXPECT_EQ(vpush->Deliver(s, 720 * 480 * 4), S_OK);
        s->Release();
      }
      // Audio keeps up: two seconds in all.
      while (audio_sent < 96000 && audio_sent * 30 < (i + 1) * 48000) {
        IMediaSample* s = nullptr;
        frames->GetBuffer(&s, nullptr, nullptr, 0);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        auto* pcm = reinterpret_cast<int16_t*>(p);
        for (int n = 0; n < chunk; ++n) {
          // A 440 Hz tone at amplitude 8000, the same on both channels.
          int16_t v = int16_t(8000 * std::sin(2 * 3.14159265 * 440 * (audio_sent + n) / 48000.0));
          pcm[2 * n] = pcm[2 * n + 1] = v;
        }
        EXPECT_EQ(apush->Deliver(s, chunk * 4), S_OK);
        s->Release();
        audio_sent += chunk;
      }
      // The sound ends once its two seconds are in, while the pictures go on, which is the case
      // the ten-second test needs.
      if (run.sound_ends_early && audio_sent >= 96000 && !sound_ended) {
        apush->SignalStop();
        sound_ended = true;
      }
    }
    // Silence makes up the two seconds when fewer than 60 rounds ran.
    while (audio_sent < 96000) {
      IMediaSample* s = nullptr;
      frames->GetBuffer(&s, nullptr, nullptr, 0);
      BYTE* p = nullptr;
      s->GetPointer(&p);
      std::memset(p, 0, chunk * 4);
      EXPECT_EQ(apush->Deliver(s, chunk * 4), S_OK);
      s->Release();
      audio_sent += chunk;
    }
    if (vpush) vpush->SignalStop();
    // The audio pin is stopped only if the early end did not already stop it; a repeated stop
    // would be a no-op anyway.
    if (!sound_ended) apush->SignalStop();
    LONG code = 0;
    // Completion comes once every stream's end has reached the renderer.
    EXPECT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control_->Stop();
    frames->Decommit();
    frames->Release();
    cb->SetSampleCallback(nullptr, nullptr);
    cb->Release();
    apush->Release();
    if (vpush) vpush->Release();
    return stream;
  }
  std::string save(const std::string& stream, const char* name) {
    std::string path = work_dir + "/" + name;
    testkit::write_file(path, stream);
    return path;
  }
};

// The ffprobe key prefix of the first stream of the type ("video", "audio"), or "".
std::string stream_of(std::map<std::string, std::string>& p, const std::string& type) {
  for (int i = 0; i < 8; ++i) {
    std::string prefix = "streams.stream." + std::to_string(i) + ".";
    if (p[prefix + "codec_type"] == type) return prefix;
  }
  return "";
}

TEST_F(EncoderTest, TwoSecondsMakeADvdProgramStream) {
  std::string stream = encode({});
  ASSERT_FALSE(stream.empty());
  // A DVD program stream is made of 2048-byte packs, each starting with the pack start code 00 00
  // 01 BA.
  EXPECT_EQ(stream.size() % 2048, 0u);
  for (size_t at = 0; at + 4 <= stream.size(); at += 2048)
    ASSERT_EQ(stream.compare(at, 4, std::string("\x00\x00\x01\xBA", 4)), 0) << "pack at " << at;
  auto p = testkit::probe(save(stream, "two.mpg"));
  std::string v = stream_of(p, "video"), a = stream_of(p, "audio");
  ASSERT_FALSE(v.empty());
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(p[v + "codec_name"], "mpeg2video");
  EXPECT_EQ(p[v + "width"], "720");
  EXPECT_EQ(p[v + "height"], "480");
  EXPECT_EQ(p[v + "r_frame_rate"], "30000/1001");
  EXPECT_EQ(p[a + "codec_name"], "mp2");
  EXPECT_EQ(p[a + "sample_rate"], "48000");
  EXPECT_NEAR(std::stod(p["format.duration"]), 2.0, 0.1);
}

TEST_F(EncoderTest, ARepeatedSampleAddsFrames) {
  auto count = [&](const EncodeRun& run, const char* name) {
    auto p = testkit::probe(save(encode(run), name), {"-count_frames"});
    return std::stoi(p[stream_of(p, "video") + "nb_read_frames"]);
  };
  // 30 distinct frames, none repeated.
  int plain = count({30, 0}, "plain.mpg");
  // The graph is emptied so that the second encode builds its own filters.
  harness_->remove_filters();
  int repeated = count({30, 15}, "repeated.mpg");
  EXPECT_EQ(plain, 30);
  // Each extra delivery of the last sample becomes one more frame in the output.
  EXPECT_EQ(repeated, plain + 15);
}

TEST_F(EncoderTest, BitRateMovesTheStreamsRate) {
  auto rate = [&](double bits, const char* name) {
    EncodeRun run;
    run.bit_rate = bits;
    // The video's own rate: its packets over its duration.
    std::string path = save(encode(run), name);
    std::string sizes = testkit::capture_output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                                 "packet=size", "-of", "csv=p=0", path});
    double bytes = 0;
    std::istringstream lines(sizes);
    std::string line;
    while (std::getline(lines, line))
      if (!line.empty()) bytes += std::stod(line);
    // Bits over the clip's two seconds.
    return bytes * 8 / 2.0;
  };
  double low = rate(600000, "low.mpg");
  harness_->remove_filters();
  double high = rate(6000000, "high.mpg");
  EXPECT_GT(high, low * 1.5);
}

TEST_F(EncoderTest, AudioOnlyWithoutTheVideoPin) {
  EncodeRun run;
  run.video = false;
  std::string stream = encode(run);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream.size() % 2048, 0u);
  auto p = testkit::probe(save(stream, "audio.mpg"));
  EXPECT_EQ(p[stream_of(p, "audio") + "codec_name"], "mp2");
  EXPECT_EQ(stream_of(p, "video"), "");
  EXPECT_NEAR(std::stod(p["format.duration"]), 2.0, 0.1);

  // Through the splitter: the audio elementary stream alone.
  harness_->remove_filters();
  run.split = true;
  std::string audio = encode(run);
  ASSERT_GT(audio.size(), 1000u);
  // 0xFF opens the MPEG audio frame sync, so the splitter output starts on a frame and has no pack
  // around it.
  EXPECT_EQ(uint8_t(audio[0]), 0xFF);  // an MPEG audio frame header first
  auto e = testkit::probe(save(audio, "audio.mp2"));
  EXPECT_EQ(e["format.format_name"], "mp3");  // the MPEG audio demuxer
  EXPECT_EQ(e["streams.stream.0.codec_name"], "mp2");
  EXPECT_EQ(e["streams.stream.0.sample_rate"], "48000");
  EXPECT_NEAR(std::stod(e["format.duration"]), 2.0, 0.1);
}

// What a program stream's packs tell: every PES that carries a time against its pack's
// SCR, the SCRs in order, and every system header against the first.
struct PsWalk {
  // Each list holds a text per fault, naming the byte offset where it was found.
  std::vector<std::string> broken, scr_back, late, other_header;  // where each fault lies
  int packs = 0, timed = 0, system_headers = 0;
  // Mux rates in units of 50 bytes a second, as the pack headers carry them.
  uint32_t first_rate = 0, lowest_rate = 0;  // the packs' mux rates
};

PsWalk walk_program_stream(const std::string& s) {
  PsWalk w;
  auto byte = [&](size_t at) { return uint64_t(uint8_t(s[at])); };
  // A 33-bit PTS or DTS from its 5 bytes, the layout read_stamp in ps_timeline.cc also reads.
  auto stamp = [&](size_t at) {
    return (byte(at) >> 1 & 7) << 30 | byte(at + 1) << 22 | (byte(at + 2) >> 1) << 15 | byte(at + 3) << 7 |
           byte(at + 4) >> 1;
  };
  std::string first_header;
  int64_t scr = -1;
  size_t at = 0;
  while (at + 6 <= s.size()) {
    // Any byte that does not start a start code ends the walk; the rest of the stream is not
    // looked at.
    if (s.compare(at, 3, std::string("\0\0\1", 3)) != 0) {
      w.broken.push_back("no start code at " + std::to_string(at));
      break;
    }
    const uint8_t id = uint8_t(s[at + 3]);
    if (id == 0xBA) {
      if (at + 14 > s.size()) break;
      // The 33-bit SCR base from the six bytes after the start code, as read_scr reads it; the
      // extension is ignored.
      const int64_t now = int64_t((byte(at + 4) >> 3 & 7) << 30 | (byte(at + 4) & 3) << 28 | byte(at + 5) << 20 |
                                  (byte(at + 6) >> 3) << 15 | (byte(at + 6) & 3) << 13 | byte(at + 7) << 5 |
                                  byte(at + 8) >> 3);
      // scr starts at -1, so the first pack can never count as going back.
      if (now < scr) w.scr_back.push_back("SCR goes back at " + std::to_string(at));
      scr = now;
      const auto rate = uint32_t(byte(at + 10) << 14 | byte(at + 11) << 6 | byte(at + 12) >> 2);
      if (w.packs++ == 0) w.first_rate = w.lowest_rate = rate;
      w.lowest_rate = std::min(w.lowest_rate, rate);
      // A 14-byte MPEG-2 pack header plus the stuffing count in the low three bits of byte 13.
      at += 14 + (byte(at + 13) & 7);
      continue;
    }
    // Every other start code is followed by a 16-bit length of what comes after byte 6.
    const size_t total = 6 + size_t(byte(at + 4) << 8 | byte(at + 5));
    if (at + total > s.size()) break;
    if (id == 0xBB) {
      const std::string header = s.substr(at, total);
      if (w.system_headers++ == 0) first_header = header;
      else if (header != first_header) w.other_header.push_back("system header at " + std::to_string(at));
    } else if (id != 0xBE && id != 0xBF && (byte(at + 7) & 0x80)) {
      // With both stamps the PTS is at byte 9 and the DTS follows it at byte 14.
      const uint64_t due = byte(at + 7) & 0x40 ? stamp(at + 14) : stamp(at + 9);  // the DTS, else the PTS
      ++w.timed;
      // A PES due before the SCR of its pack would reach the decoder after its time.
      if (int64_t(due) < scr)
        w.late.push_back("PES at " + std::to_string(at) + " due " + std::to_string(due) + " after its SCR " +
                           std::to_string(scr));
    }
    at += total;
  }
  return w;
}

TEST_F(EncoderTest, PicturesGoingOnAloneKeepTheStreamsTimesAndBounds) {
  EncodeRun run;
  run.frames = 300;  // ten seconds of pictures, two of sound
  run.sound_ends_early = true;
  const std::string stream = encode(run);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream.size() % 2048, 0u);
  const PsWalk w = walk_program_stream(stream);
  // The picture's own multiplexer took over: its packs tell a lower rate than the first's.
  EXPECT_LT(w.lowest_rate, w.first_rate);
  // More than one timed PES per picture on average.
  EXPECT_GT(w.timed, 300);
  // At least two system headers, and the walk requires each to equal the first byte for byte, so
  // every header tells the bounds of the whole stream.
  EXPECT_GE(w.system_headers, 2);
  for (const auto* faults : {&w.broken, &w.scr_back, &w.late, &w.other_header})
    EXPECT_TRUE(faults->empty()) << faults->size() << " times, the first: " << faults->front();
  const testkit::MediaSpans spans = testkit::media_spans(save(stream, "alone.mpg"));
  EXPECT_EQ(spans.video.frames, 300);
  // 300 frames at 30000/1001 a second span about 10.01 s.
  EXPECT_NEAR(spans.video.span, 10.0, 0.2);
  EXPECT_NEAR(spans.audio.span, 2.0, 0.2);
}

}  // namespace
}  // namespace qbx::codecs
