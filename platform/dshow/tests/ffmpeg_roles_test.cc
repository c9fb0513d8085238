// Windows' source, splitter, decoder and renderer roles on ffmpeg-made files, each built
// in the transcoder's decode shape into RGB32 and PCM sinks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/ffmpeg/decoders.h"
#include "platform/dshow/ffmpeg/misc_filters.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "platform/sys/process.h"
#include "testkit/graph_harness.h"
#include "testkit/media_tools.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::dshow::av {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// RecordingSink and Yv12Sink both pass this class id to CBaseRenderer; each is made directly with
// new, not through CoCreateInstance.
constexpr CLSID CLSID_RecordingSink = qbx::com::guid("{4D1C2B7A-90E1-4F3A-8C55-0A6B7E2D1F01}");

// Takes RGB32 (video) or 16-bit PCM (audio) and keeps what it renders.
class RecordingSink : public CBaseRenderer {
 public:
  // video selects which media types CheckMediaType accepts, and phr receives CBaseRenderer's
  // construction result.
  RecordingSink(bool video, HRESULT* phr) : CBaseRenderer(CLSID_RecordingSink, "sink", nullptr, phr), video_(video) {}
  // Accepting only uncompressed RGB32 or PCM means the graph's Connect must insert whatever
  // decoder turns a splitter's compressed stream into these types. That is how build() puts the
  // decoder role under test. Video also requires FORMAT_VideoInfo so that time_per_frame can read
  // a VIDEOINFOHEADER.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (video_)
      return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB32 &&
                     *mt->FormatType() == FORMAT_VideoInfo
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    // Audio checks only the major and sub type; the test then asserts 16 bits per sample from the
    // WAVEFORMATEX it got.
    return *mt->Type() == MEDIATYPE_Audio && *mt->Subtype() == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // CBaseRenderer calls this only for samples it actually shows. starts and at grow together, so
  // the same index in both is one frame's stream time and its wall arrival time, which the clock
  // test pairs up.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    // Both stay -1 when a sample carries no time stamp.
    REFERENCE_TIME s = -1, e = -1;
    sample->GetTime(&s, &e);
    starts.push_back(s);
    at.push_back(Clock::now());
    // Running total of rendered bytes; divided by nAvgBytesPerSec it gives seconds of audio shown.
    bytes += sample->GetActualDataLength();
    if (first.empty()) {
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      first.assign(p, p + sample->GetActualDataLength());
    }
    return S_OK;
  }
  // Receive sees every delivered sample, including one a paused renderer holds without calling
  // DoRenderSample. The paused-seek test therefore reads received and held, not starts and first.
  HRESULT Receive(IMediaSample* sample) override {
    {
      std::lock_guard lock(mutex_);
      REFERENCE_TIME s = -1, e = -1;
      sample->GetTime(&s, &e);
      received.push_back(s);
      if (held.empty()) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        held.assign(p, p + sample->GetActualDataLength());
      }
    }
    return CBaseRenderer::Receive(sample);
  }
  // Tests call this once Pause has settled, so the preroll frame from before a seek is not counted
  // afterwards.
  void reset() {
    std::lock_guard lock(mutex_);
    starts.clear();
    at.clear();
    first.clear();
    received.clear();
    held.clear();
    bytes = 0;
  }
  // The type agreed at connection; it is meaningful only once the input pin is connected.
  CMediaType type() { return m_pInputPin->CurrentMediaType(); }
  // Polled from the test thread while the streaming thread appends under the same mutex.
  size_t count_received() {
    std::lock_guard lock(mutex_);
    return received.size();
  }

  // Public so tests read the records directly; the clock test takes mutex_ itself while walking
  // starts and at.
  std::mutex mutex_;
  std::vector<REFERENCE_TIME> starts;
  std::vector<Clock::time_point> at;
  std::vector<uint8_t> first;
  std::vector<REFERENCE_TIME> received;  // every sample that arrived, shown or not
  std::vector<uint8_t> held;             // the first that arrived
  int64_t bytes = 0;

 private:
  bool video_;
};

// Picks the filter chain build() assembles for a fixture file.
enum class Shape { Avi, Asf, AsfAudio, Recording };

struct Fixture {
  const char* name;
  Shape shape;
  // Placed between kInputs and the output path, these make the whole ffmpeg command line.
  std::vector<std::string> ffmpeg;  // encoding arguments after the inputs
};

// Input 0 is 160x120 video at 25 fps and input 1 is a 440 Hz sine at 44100 Hz, each 3 s long. The
// video is therefore 75 frames, which the tests bound with 70 and 75.
const std::vector<std::string> kInputs = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"};

// -g 25 makes each group of pictures 25 frames, one second at 25 fps. music.wma maps only input
// 1's audio, so it has no video stream. The recording resamples its audio to 48000 Hz, which is
// why the audio check reads the rate from ffprobe rather than assuming 44100.
const Fixture kFixtures[] = {
    {"xvid_mp3.avi", Shape::Avi, {"-c:v", "mpeg4", "-vtag", "XVID", "-g", "25", "-c:a", "libmp3lame", "-b:a", "64k"}},
    {"dx50_pcm.avi", Shape::Avi, {"-c:v", "mpeg4", "-vtag", "DX50", "-g", "25", "-c:a", "pcm_s16le"}},
    {"wmv2_wma2.wmv", Shape::Asf, {"-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "-b:a", "64k"}},
    {"music.wma", Shape::AsfAudio, {"-map", "1:a", "-c:a", "wmav2", "-b:a", "64k"}},
    // Low delay: ffmpeg itself times the frames of a delaying decoder in ASF one frame late,
    // which would make its "-ss 1" picture the wrong reference.
    {"recording.dvr-ms", Shape::Recording,
     {"-c:v", "mpeg2video", "-g", "12", "-flags", "+low_delay", "-c:a", "mp2", "-ar", "48000", "-f", "asf"}},
};

// Set once by SetUpTestSuite and read by all three parameterised suites and the TEST_F tests.
std::string fixture_dir;

class FfmpegRolesTest : public ::testing::TestWithParam<Fixture> {
 protected:
  // gtest calls this for each suite class, and the derived suites inherit it. The static flag and
  // static TempDir make the fixtures once and keep them for the whole run. A failed ASSERT returns
  // before made is set, so the next suite tries again.
  static void SetUpTestSuite() {
    static bool made = false;  // once for the three suites
    if (made) return;
    static testkit::TempDir dir;
    fixture_dir = dir.str();
    // An empty string means registration succeeded; otherwise the message is shown by the
    // assertion.
    ASSERT_EQ(testkit::register_com_servers(fixture_dir, QBXREGSVR_PATH, {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH}), "");
    for (const Fixture& f : kFixtures) {
      std::vector<std::string> args = kInputs;
      args.insert(args.end(), f.ffmpeg.begin(), f.ffmpeg.end());
      args.push_back(fixture_dir + "/" + f.name);
      ASSERT_TRUE(testkit::run_ffmpeg(args)) << f.name;
    }
    made = true;
  }

  // A fresh graph for each test. The test holds one reference to each sink, and TearDown gives it
  // back.
  void SetUp() override {
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    graph_ = harness_->graph();
    control_ = harness_->control();
    seeking_ = harness_->seeking();
    events_ = harness_->events();
    HRESULT hr = S_OK;
    video_ = new RecordingSink(true, &hr);
    audio_ = new RecordingSink(false, &hr);
    video_->AddRef();
    audio_->AddRef();
  }
  void TearDown() override {
    harness_.reset();
    // The graph let go of the grabbers too (none were made when no graph was).
    if (video_) {
      // Zero means no reference to the sink outlived the graph.
      EXPECT_EQ(video_->Release(), 0u);
    }
    if (audio_) {
      EXPECT_EQ(audio_->Release(), 0u);
    }
  }

  IBaseFilter* add(REFCLSID clsid, const char16_t* name) { return harness_->add(clsid, name); }
  // Returns E_NOINTERFACE for a filter that cannot load files. The path is widened one byte per
  // UTF-16 unit, which converts ASCII paths correctly.
  static HRESULT load(IBaseFilter* f, const std::string& path) {
    IFileSourceFilter* source = nullptr;
    if (FAILED(f->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)))) return E_NOINTERFACE;
    std::u16string name(path.begin(), path.end());
    HRESULT hr = source->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr);
    source->Release();
    return hr;
  }
  // The pin of the direction whose first type is of the major type (GUID_NULL: any).
  static IPin* pin(IBaseFilter* f, PIN_DIRECTION dir, const GUID& major = GUID_NULL) {
    return testkit::find_pin(f, dir, major);
  }
  // Takes over the references returned by pin() and releases them. E_POINTER when a lookup found
  // no pin makes a missing stream fail the caller's ASSERT.
  HRESULT connect(IPin* out, IPin* in) {
    if (!out || !in) return E_POINTER;
    HRESULT hr = graph_->Connect(out, in);
    out->Release();
    in->Release();
    return hr;
  }

  // The decode graph of the file, as the transcoder builds it.
  void build(const Fixture& f) {
    // The sinks go into the graph first, so their input pins can be the targets of Connect below.
    std::string path = fixture_dir + "/" + f.name;
    ASSERT_EQ(graph_->AddFilter(video_, u"Video Grabber"), S_OK);
    ASSERT_EQ(graph_->AddFilter(audio_, u"Audio Grabber"), S_OK);
    switch (f.shape) {
      // File reader into AVI splitter; each splitter stream is then connected to its sink, with
      // the graph supplying the decoder.
      case Shape::Avi: {
        IBaseFilter* source = add(CLSID_AsyncReader, u"Source File Reader");
        ASSERT_EQ(load(source, path), S_OK);
        IBaseFilter* splitter = add(CLSID_AviSplitter, u"AVI Splitter");
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT), pin(splitter, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(splitter, PINDIR_OUTPUT, MEDIATYPE_Video), pin(video_, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(splitter, PINDIR_OUTPUT, MEDIATYPE_Audio), pin(audio_, PINDIR_INPUT)), S_OK);
        break;
      }
      // The ASF reader exposes one output pin per stream itself, with no separate splitter.
      case Shape::Asf: {
        IBaseFilter* source = add(CLSID_WMAsfReader, u"Source File Reader");
        ASSERT_EQ(load(source, path), S_OK);
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT, MEDIATYPE_Video), pin(video_, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT, MEDIATYPE_Audio), pin(audio_, PINDIR_INPUT)), S_OK);
        break;
      }
      // The DMO wrapper must be initialised with the WMA decoder before its pins can connect. The
      // unused video sink is removed so the completion waits only for the audio renderer, and
      // TearDown still expects its last reference back.
      case Shape::AsfAudio: {
        IBaseFilter* source = add(CLSID_WMAsfReader, u"Source File Reader");
        ASSERT_EQ(load(source, path), S_OK);
        EXPECT_EQ(pin(source, PINDIR_OUTPUT, MEDIATYPE_Video), nullptr);
        IBaseFilter* dmo = add(CLSID_DMOWrapperFilter, u"WMA Decoder");
        IDMOWrapperFilter* wrapper = nullptr;
        ASSERT_EQ(dmo->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(&wrapper)), S_OK);
        ASSERT_EQ(wrapper->Init(CLSID_WMADecoderDMO, DMOCATEGORY_AUDIO_DECODER), S_OK);
        wrapper->Release();
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT, MEDIATYPE_Audio), pin(dmo, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(dmo, PINDIR_OUTPUT), pin(audio_, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(graph_->RemoveFilter(video_), S_OK);
        break;
      }
      // The stream buffer source feeds a decrypter per stream, and each decrypter feeds its sink.
      case Shape::Recording: {
        IBaseFilter* source = add(CLSID_StreamBufferSource, u"Source File Reader");
        ASSERT_EQ(load(source, path), S_OK);
        IBaseFilter* dv = add(CLSID_DVRMSDecrypter, u"Decrypt Video");
        IBaseFilter* da = add(CLSID_DVRMSDecrypter, u"Decrypt Audio");
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT, MEDIATYPE_Audio), pin(da, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(source, PINDIR_OUTPUT, MEDIATYPE_Video), pin(dv, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(da, PINDIR_OUTPUT), pin(audio_, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(connect(pin(dv, PINDIR_OUTPUT), pin(video_, PINDIR_INPUT)), S_OK);
        break;
      }
    }
  }
  bool has_video(const Fixture& f) const { return f.shape != Shape::AsfAudio; }
  void no_clock() { harness_->without_clock(); }
  std::vector<LONG> drain(LONG timeout_ms) { return harness_->drain(timeout_ms); }
  // Valid because the video sink only accepts FORMAT_VideoInfo. The value is in 100 ns units, so
  // 400000 is 40 ms, one frame at 25 fps.
  REFERENCE_TIME time_per_frame() {
    CMediaType mt = video_->type();
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;
  }

  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  RecordingSink* video_ = nullptr;
  RecordingSink* audio_ = nullptr;
  std::optional<testkit::GraphHarness> harness_;
};

// Runs the file with no clock to its end and checks: a single EC_COMPLETE, position equal to
// duration, frame times on a 25 fps grid, and audio length against ffmpeg's own decode.
TEST_P(FfmpegRolesTest, DecodesToTheEndWithOneCompletion) {
  const Fixture& f = GetParam();
  build(f);
  if (HasFatalFailure()) return;
  no_clock();
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // No second completion or other event arrives within 200 ms after the first.
  EXPECT_TRUE(drain(200).empty());
  LONGLONG duration = 0, position = -1;
  EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
  EXPECT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, duration);

  auto probed = testkit::probe(fixture_dir + "/" + f.name);
  ASSERT_FALSE(probed.empty());
  // 400000 units of 100 ns equals 40 ms.
  const REFERENCE_TIME frame = 400000;  // the fixtures run at 25 frames per second
  if (has_video(f)) {
    EXPECT_EQ(time_per_frame(), frame);
    ASSERT_GE(video_->starts.size(), 70u);
    // Every frame at a whole number of frame times from the first, in order (a file may
    // skip a frame; ASF keeps milliseconds).
    for (size_t n = 1; n < video_->starts.size(); ++n) {
      REFERENCE_TIME d = video_->starts[n] - video_->starts[0];
      ASSERT_GT(video_->starts[n], video_->starts[n - 1]) << "frame " << n;
      // Rounds d to the nearest whole frame: d = 1,205,000 gives (1,205,000 + 200,000) / 400,000 =
      // 3, so 1,200,000, which is 5,000 off. That is within the 1 ms allowed for millisecond ASF
      // times.
      ASSERT_NEAR(double(d), double((d + frame / 2) / frame * frame), 10000) << "frame " << n;
    }
    if (f.shape == Shape::Avi) {
      EXPECT_EQ(video_->starts[0], 0);
    }
  }
  // The audio lasts as long as ffmpeg decodes it, within one frame. (ffprobe's stream
  // duration counts the padding of the last packet.)
  std::string audio_stream = f.shape == Shape::AsfAudio ? "0" : "1";
  // In music.wma the audio is the only stream (index 0); the other files have video at 0 and audio
  // at 1.
  int rate = std::stoi(probed["streams.stream." + audio_stream + ".sample_rate"]);
  // A mono s16le decode to stdout uses 2 bytes per sample whatever the source channels. So 3 s at
  // 44100 Hz is 264,600 bytes, and pcm.size() / 2 / rate gives 3.0 s.
  std::string pcm = testkit::capture_output({"ffmpeg", "-v", "error", "-i", fixture_dir + "/" + f.name, "-map",
                                             "0:a", "-ac", "1", "-f", "s16le", "-"});
  ASSERT_FALSE(pcm.empty());
  CMediaType at = audio_->type();
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(at.Format());
  ASSERT_EQ(wfx->wBitsPerSample, 16);
  ASSERT_EQ(int(wfx->nSamplesPerSec), rate);
  // nAvgBytesPerSec accounts for the sink's channel count, so both sides come out in seconds.
  double seconds = double(audio_->bytes) / wfx->nAvgBytesPerSec;
  // 0.04 s is one frame at 25 fps.
  EXPECT_NEAR(seconds, double(pcm.size()) / 2 / rate, 0.04);
}

// Peak signal-to-noise ratio of two pictures of equal size, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 0 for pictures of different sizes or empty ones, 99 for identical ones.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;  // the fourth byte is not colour
    double e = double(a[i]) - double(b[i]);
    sum += e * e;
    ++n;
  }
  // A mean squared error of 6.5 gives 10·log10(65025 / 6.5) ≈ 40.0 dB, the bar the paused-seek
  // test sets.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Only files with pictures show a frame after a paused seek; one shape is enough for the clock.
class FfmpegRolesVideoTest : public FfmpegRolesTest {};
// Separate classes so each can be instantiated with its own subset of fixtures.
class FfmpegRolesClockTest : public FfmpegRolesTest {};

// Pauses, seeks to 1 s, and checks that exactly one frame arrives, stamped at the new segment's
// start and matching ffmpeg's picture at 1 s.
TEST_P(FfmpegRolesVideoTest, PausedSeekShowsTheFrameAtTheNewPosition) {
  const Fixture& f = GetParam();
  build(f);
  if (HasFatalFailure()) return;
  OAFilterState state = -1;
  control_->Pause();
  ASSERT_EQ(control_->GetState(10000, &state), S_OK);
  // Clears the preroll frame from the first pause so only the seek's frame is counted.
  video_->reset();
  audio_->reset();
  // 10,000,000 units of 100 ns equals 1 s, matching ffmpeg's -ss 1 below.
  LONGLONG at = 10000000;
  ASSERT_EQ(seeking_->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(control_->GetState(10000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  testkit::wait_until([&] { return video_->count_received() >= 1; }, 5s);
  std::this_thread::sleep_for(100ms);  // time for a second frame, which must not come
  // A paused renderer blocks on the frame it holds, so a second arrival would mean it did not.
  ASSERT_EQ(video_->count_received(), 1u);
  // At the position: 0, or for a file whose frames are off the grid, the first frame
  // after it.
  EXPECT_GE(video_->received[0], 0);
  // A seek starts a new segment, so stream times count again from 0.
  EXPECT_LT(video_->received[0], time_per_frame());
  if (f.shape == Shape::Avi) {
    EXPECT_EQ(video_->received[0], 0);
  }

  std::string raw = fixture_dir + "/" + f.name + ".ss1.raw";
  // BGRA has the same byte order in memory as RGB32, so the two buffers compare byte for byte.
  ASSERT_TRUE(testkit::run_ffmpeg(
      {"-ss", "1", "-i", fixture_dir + "/" + f.name, "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", raw}));
  std::string want = testkit::read_file(raw);
  // Ours is bottom-up.
  const size_t row = 160 * 4;
  std::vector<uint8_t> got;
  ASSERT_EQ(video_->held.size(), want.size());
  // Walks rows from the last to the first (r runs from rows−1 down to 0), turning the bottom-up
  // buffer top-down.
  for (size_t r = video_->held.size() / row; r-- > 0;)
    got.insert(got.end(), video_->held.begin() + long(r * row), video_->held.begin() + long((r + 1) * row));
  EXPECT_GE(psnr(got, std::vector<uint8_t>(want.begin(), want.end())), 40.0);
}

// With the clock, a frame may be stamped at most one frame time (400000) ahead of the wall time
// elapsed since Run.
TEST_P(FfmpegRolesClockTest, WithTheClockThePositionNeverLeadsTheWallClock) {
  build(GetParam());
  if (HasFatalFailure()) return;
  control_->Pause();
  OAFilterState state;
  ASSERT_EQ(control_->GetState(10000, &state), S_OK);
  video_->reset();
  auto start = Clock::now();
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  // Held while walking starts and at, so the two stay in step with each other.
  std::lock_guard lock(video_->mutex_);
  ASSERT_GE(video_->starts.size(), 70u);
  for (size_t i = 0; i < video_->starts.size(); ++i) {
    // Microseconds times 10 gives 100 ns units, the same units as the stream times.
    auto wall = std::chrono::duration_cast<std::chrono::microseconds>(video_->at[i] - start).count() * 10;
    EXPECT_LE(video_->starts[i], wall + 400000) << "frame " << i;
  }
}

// gtest test names allow only letters, digits and underscores, so xvid_mp3.avi becomes
// xvid_mp3_avi.
std::string fixture_test_name(const ::testing::TestParamInfo<Fixture>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// Captureless lambdas convert to this function pointer at the INSTANTIATE calls below.
std::vector<Fixture> fixtures_where(bool (*keep)(Shape)) {
  std::vector<Fixture> out;
  for (const Fixture& f : kFixtures)
    if (keep(f.shape)) out.push_back(f);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegRolesTest, ::testing::ValuesIn(kFixtures), fixture_test_name);
// Every shape except AsfAudio has pictures to show after a seek.
INSTANTIATE_TEST_SUITE_P(Files, FfmpegRolesVideoTest,
                         ::testing::ValuesIn(fixtures_where([](Shape s) { return s != Shape::AsfAudio; })),
                         fixture_test_name);
// Only the two AVI files run the clock test.
INSTANTIATE_TEST_SUITE_P(Files, FfmpegRolesClockTest, ::testing::ValuesIn(fixtures_where([](Shape s) { return s == Shape::Avi; })),
                         fixture_test_name);

// The bytes of a file, with reads in the middle failing, as a disk or share that fails
// while playing.
class FailingBytes : public ByteSource {
 public:
  explicit FailingBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // A read fails when it reaches past the file's middle and starts before its last 64 KiB. For a
  // 1,000,000-byte file, a read at 490,000 of 20,000 bytes fails, while reads wholly in the first
  // half or starting at 934,464 or later succeed.
  int read(int64_t pos, uint8_t* buffer, int length) override {
    const int64_t size = int64_t(bytes_.size());
    // At or past the end a read returns 0 bytes.
    if (pos >= size) return 0;
    if (pos + length > size / 2 && pos < size - 65536) return -1;
    // Near the end the read is shortened to what remains.
    int n = int(std::min<int64_t>(length, size - pos));
    std::memcpy(buffer, bytes_.data() + pos, size_t(n));
    return n;
  }
  int64_t size() override { return int64_t(bytes_.size()); }

 private:
  std::string bytes_;
};

// Opens the AVI demuxer on bytes that fail midway and expects the video to stop early, with both
// an error abort and a completion reported.
TEST_F(FfmpegRolesTest, AReadErrorMidStreamAbortsTheStream) {
  auto* demux = new DemuxFilter("failing", nullptr, CLSID_AviSplitter);
  // The test holds its own reference, dropped only after the graph has removed the filter.
  demux->NonDelegatingAddRef();
  ASSERT_EQ(demux->open(std::make_unique<FailingBytes>(testkit::read_file(fixture_dir + "/dx50_pcm.avi")), "avi",
                        false),
            S_OK);
  ASSERT_EQ(graph_->AddFilter(demux, u"AVI Splitter"), S_OK);
  ASSERT_EQ(graph_->AddFilter(video_, u"Video Grabber"), S_OK);
  ASSERT_EQ(connect(pin(demux, PINDIR_OUTPUT, MEDIATYPE_Video), pin(video_, PINDIR_INPUT)), S_OK);
  no_clock();
  ASSERT_EQ(control_->Run(), S_OK);
  std::vector<LONG> codes;
  auto until = Clock::now() + 10s;
  // Collects events in 100 ms batches until EC_COMPLETE appears or 10 s pass.
  while (Clock::now() < until && std::find(codes.begin(), codes.end(), EC_COMPLETE) == codes.end()) {
    auto more = drain(100);
    codes.insert(codes.end(), more.begin(), more.end());
  }
  EXPECT_NE(std::find(codes.begin(), codes.end(), EC_ERRORABORT), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), EC_COMPLETE), codes.end());  // the stream ended
  EXPECT_GT(video_->starts.size(), 0u);
  // The whole file is 75 frames, so fewer shows the stream stopped early.
  EXPECT_LT(video_->starts.size(), 75u);
  control_->Stop();
  graph_->RemoveFilter(demux);
  demux->NonDelegatingRelease();
}

// Takes YV12 and keeps a copy of every picture; holds the first sample until the end, as
// a consumer may, to show that later decoding leaves it alone.
class Yv12Sink : public CBaseRenderer {
 public:
  explicit Yv12Sink(HRESULT* phr) : CBaseRenderer(CLSID_RecordingSink, "yv12 sink", nullptr, phr) {}
  // Gives back the reference taken on the first sample.
  ~Yv12Sink() override {
    if (first_) first_->Release();
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_YV12 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Copies every picture. The first sample is also kept with an extra reference, so its buffer
  // cannot go back to the allocator for reuse.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    pictures.emplace_back(p, p + sample->GetActualDataLength());
    if (!first_) {
      first_ = sample;
      first_->AddRef();
    }
    return S_OK;
  }
  // Reads the held buffer as it is now, after all decoding, for comparison with the copy taken
  // when it arrived.
  std::vector<uint8_t> first_now() {
    std::lock_guard lock(mutex_);
    if (!first_) return {};
    BYTE* p = nullptr;
    first_->GetPointer(&p);
    return {p, p + first_->GetActualDataLength()};
  }

  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pictures;

 private:
  IMediaSample* first_ = nullptr;
};

// YV12 pictures are libavcodec's own, whether the size lets the decoder write them in
// place (128x96) or they are copied out (160x120).
TEST_F(FfmpegRolesTest, Yv12PicturesMatchFfmpegsDecode) {
  // -bf 2 adds B-frames, so the decoder must reorder. -fps_mode passthrough makes ffmpeg write
  // exactly one raw picture per decoded frame, keeping counts aligned.
  for (const char* size : {"128x96", "160x120"}) {
    SCOPED_TRACE(size);
    const std::string clip = fixture_dir + "/yv12_" + size + ".avi", raw = clip + ".yuv";
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=25:duration=2",
                                     "-c:v", "mpeg4", "-bf", "2", "-g", "12", clip}));
    ASSERT_TRUE(testkit::run_ffmpeg({"-i", clip, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                     raw}));
    const std::string expected = testkit::read_file(raw);

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    HRESULT hr = S_OK;
    auto* sink = new Yv12Sink(&hr);
    sink->AddRef();
    IBaseFilter* source = nullptr;
    IBaseFilter* splitter = nullptr;
    CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&source));
    CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&splitter));
    // Both creations are checked together only through their pointers.
    ASSERT_TRUE(source && splitter);
    graph->AddFilter(source, u"Source File Reader");
    graph->AddFilter(splitter, u"AVI Splitter");
    graph->AddFilter(sink, u"Video Grabber");
    ASSERT_EQ(load(source, clip), S_OK);
    IPin* out = pin(source, PINDIR_OUTPUT);
    IPin* in = pin(splitter, PINDIR_INPUT);
    ASSERT_EQ(graph->Connect(out, in), S_OK);
    out->Release();
    in->Release();
    out = pin(splitter, PINDIR_OUTPUT, MEDIATYPE_Video);
    in = pin(sink, PINDIR_INPUT);
    ASSERT_EQ(graph->Connect(out, in), S_OK);  // through our decoder, YV12 first
    out->Release();
    in->Release();
    IMediaFilter* filter = nullptr;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
    // Without a clock the sink renders each picture as soon as it arrives.
    filter->SetSyncSource(nullptr);
    filter->Release();
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    // For 160x120 the Y plane is 19,200 bytes and each chroma plane 4,800, so a picture is 28,800
    // bytes.
    const size_t w = std::string(size) == "128x96" ? 128 : 160, h = w == 128 ? 96 : 120;
    const size_t y = w * h, c = y / 4;
    {
      std::lock_guard lock(sink->mutex_);
      // The total must match, so the sink got exactly as many pictures as ffmpeg decoded.
      ASSERT_EQ(sink->pictures.size() * (y + 2 * c), expected.size());
      for (size_t i = 0; i < sink->pictures.size(); ++i) {
        const std::vector<uint8_t>& got = sink->pictures[i];
        ASSERT_EQ(got.size(), y + 2 * c);
        const uint8_t* want = reinterpret_cast<const uint8_t*>(expected.data()) + i * (y + 2 * c);
        // ffmpeg writes Y, U, V; YV12 is Y, V, U.
        EXPECT_EQ(std::memcmp(got.data(), want, y), 0) << "Y of picture " << i;
        EXPECT_EQ(std::memcmp(got.data() + y, want + y + c, c), 0) << "V of picture " << i;
        EXPECT_EQ(std::memcmp(got.data() + y + c, want + y, c), 0) << "U of picture " << i;
      }
    }
    // The first sample, still held, must be unchanged by all later decoding.
    EXPECT_EQ(sink->first_now(), sink->pictures.front());
    control->Stop();
    events->Release();
    control->Release();
    graph->Release();
    source->Release();
    splitter->Release();
    sink->Release();
  }
}

// Bad input fails where the transcoder looks: at Load, or at the splitter's connection.
TEST(FfmpegBadInput, TruncatedOrForeignFilesFail) {
  testkit::TempDir dir;
  // Points QBX_REGISTRY at this test's temp directory for the test's scope.
  testkit::ScopedEnv registry("QBX_REGISTRY", dir.str() + "/registry");
  std::string text = dir.str() + "/notes.avi";
  testkit::write_file(text, std::string(4096, 'x'));
  std::string cut = dir.str() + "/cut.wmv";
  // cut.wmv holds only these eight bytes.
  testkit::write_file(cut, std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8));

  HRESULT hr = S_OK;
  auto* source = static_cast<AsyncFileSource*>(AsyncFileSource::CreateInstance(nullptr, &hr));
  source->NonDelegatingAddRef();
  auto* splitter = static_cast<AviSplitter*>(AviSplitter::CreateInstance(nullptr, &hr));
  splitter->NonDelegatingAddRef();
  IFileSourceFilter* fs = nullptr;
  source->NonDelegatingQueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
  // A RIFF AVI cut inside its headers.
  std::string riff("RIFF\x00\x10\x00\x00" "AVI LIST\x00\x01\x00\x00hdrlavih\x38\x00\x00\x00", 32);
  std::string cut_avi = dir.str() + "/cut.avi";
  // Twenty zero bytes follow, making a 52-byte file.
  testkit::write_file(cut_avi, riff + std::string(20, '\0'));
  for (const std::string& path : {text, cut_avi}) {
    std::u16string name(path.begin(), path.end());
    EXPECT_EQ(fs->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr), S_OK);
    EXPECT_EQ(source->GetPin(0)->Connect(splitter->GetPin(0), nullptr), VFW_E_INVALID_FILE_FORMAT) << path;
    // A splitter that refused the connection still has only its input pin.
    EXPECT_EQ(splitter->GetPinCount(), 1);
    // A source takes one file; a fresh one for the next.
    fs->Release();
    source->NonDelegatingRelease();
    source = static_cast<AsyncFileSource*>(AsyncFileSource::CreateInstance(nullptr, &hr));
    source->NonDelegatingAddRef();
    source->NonDelegatingQueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
  }
  fs->Release();

  auto* reader = static_cast<FileDemuxSource*>(FileDemuxSource::CreateAsfReader(nullptr, &hr));
  reader->NonDelegatingAddRef();
  reader->NonDelegatingQueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
  const std::pair<std::string, HRESULT> cases[] = {
      {text, VFW_E_INVALID_FILE_FORMAT},
      {cut, VFW_E_INVALID_FILE_FORMAT},
      {dir.str() + "/cut.avi", VFW_E_INVALID_FILE_FORMAT},
      {dir.str() + "/missing.wmv", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& [path, code] : cases) {
    std::u16string n(path.begin(), path.end());
    EXPECT_EQ(fs->Load(reinterpret_cast<LPCOLESTR>(n.c_str()), nullptr), code) << path;
  }
  // A reader that never loaded a file exposes no output pins.
  EXPECT_EQ(reader->GetPinCount(), 0);
  fs->Release();
  reader->NonDelegatingRelease();
  splitter->NonDelegatingRelease();
  source->NonDelegatingRelease();
}

}  // namespace
}  // namespace qbx::dshow::av
