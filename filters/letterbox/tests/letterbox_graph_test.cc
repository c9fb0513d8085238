// The filter created by its CLSID from a test registry, between a push source and a
// recording sink in a filter graph.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "iletterbox.h"
#include "filters/letterbox/tests/push_source.h"
#include "filters/letterbox/tests/recording_sink.h"
#include "platform/dshow/ffmpeg/decoders.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "platform/com/runtime.h"
#include "platform/sys/registry.h"
#include "testkit/command.h"
#include "testkit/graph_harness.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::letterbox::testing {
namespace {

namespace fs = std::filesystem;

// Constructs a test filter with an HRESULT it does not check and takes one reference for the test.
template <class T>
T* make() {
  HRESULT hr = S_OK;
  T* f = new T(&hr);
  f->AddRef();
  return f;
}

// Reads the whole file as bytes.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A picture whose every byte tells where it came from.
std::vector<std::uint8_t> pattern(std::size_t n, int seed = 0) {
  std::vector<std::uint8_t> v(n);
  // 7 × i mod 251 repeats every 251 bytes; the i / 1000 term shifts it every 1000 bytes and seed
  // shifts the whole run, so a byte from a wrong line or column seldom matches: i = 0 gives 0, i =
  // 1 gives 7, i = 36 gives 1.
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 7 + i / 1000 + std::size_t(seed) * 13) % 251);
  return v;
}

// Where the kept picture lies in one output plane: band lines before it, band pixels left
// of it, kept lines and pixels, the first source line and pixel, the source line step.
struct Placement {
  // row0 and col0 are source line and pixel numbers, so row0 already includes the step: 60 kept
  // lines skipped at step 2 make row0 120.
  int top, left, rows, cols, row0, col0, step;
};

// Checks one plane byte by byte; the first difference, or "".
std::string check_plane(const std::uint8_t* out, long out_stride, long out_lines, const std::uint8_t* src,
                        long src_stride, int bpp, std::uint8_t fill, Placement p) {
  // Walks every byte of each row up to the stride, so DIB padding after the last pixel must also
  // hold the fill.
  for (long y = 0; y < out_lines; ++y) {
    for (long x = 0; x < out_stride; ++x) {
      // All bytes of one pixel share px.
      long px = x / bpp;
      bool inside = y >= p.top && y < p.top + p.rows && px >= p.left && px < p.left + p.cols;
      std::uint8_t want = fill;
      if (inside) {
        // Output line y maps to source line row0 + (y − top) × step, the same spacing
        // letterbox_frame uses.
        long sy = p.row0 + (y - p.top) * p.step;
        // First kept pixel plus the offset into the picture, times bpp, plus the byte within the
        // pixel.
        long sx = (p.col0 + px - p.left) * bpp + x % bpp;
        want = src[sy * src_stride + sx];
      }
      if (out[y * out_stride + x] != want) {
        char text[160];
        std::snprintf(text, sizeof text, "line %ld byte %ld: %d, expected %d", y, x, out[y * out_stride + x], want);
        return text;
      }
    }
  }
  return "";
}

// Same DIB rule as dib_stride: 350 px at 3 bytes gives 1052.
long stride(long width, int bpp) { return (8 * bpp * width + 31) / 32 * 4; }

class LetterboxGraph : public ::testing::Test {
 protected:
  // Runs once for the suite; the directory is static, so it outlives every test, and the graph,
  // roles and letterbox servers are registered into it. An empty string means registration
  // succeeded.
  static void SetUpTestSuite() {
    static testkit::TempDir dir;
    dir_ = dir.str();
    ASSERT_EQ(testkit::register_com_servers(dir.str(), QBXREGSVR_PATH, {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, LETTERBOX_SERVER_PATH}),
              "");
  }
  void SetUp() override {
    // Each test gets a fresh harness and graph.
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    graph_ = harness_->graph();
    control_ = harness_->control();
    // Created by CLSID through COM, so every test also exercises the server's factory table and
    // its registration.
    ASSERT_EQ(CoCreateInstance(CLSID_ZelLetterbox, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter_)),
              S_OK);
    ASSERT_EQ(filter_->QueryInterface(IID_ILetterbox, reinterpret_cast<void**>(&letterbox_)), S_OK);
    source_ = make<PushSource>();
    sink_ = make<RecordingSink>();
    ASSERT_EQ(harness_->add(source_, u"Source"), S_OK);
    ASSERT_EQ(harness_->add(filter_, u"Letterbox Filter"), S_OK);
    ASSERT_EQ(harness_->add(sink_, u"Sink"), S_OK);
    ASSERT_EQ(filter_->FindPin(u"In", &in_), S_OK);
    ASSERT_EQ(filter_->FindPin(u"Out", &out_), S_OK);
    harness_->without_clock();
  }
  void TearDown() override {
    // Stops the graph before the pins are released and drops the harness last.
    if (control_) control_->Stop();
    if (in_) in_->Release();
    if (out_) out_->Release();
    if (letterbox_) letterbox_->Release();
    harness_.reset();
  }
  HRESULT connect_input(const CMediaType& type) {
    // The source offers exactly this type, so ConnectDirect either takes it or fails.
    source_->pin()->type = type;
    return graph_->ConnectDirect(source_->pin(), in_, &type);
  }
  // Source → filter → sink, running.
  void start(const CMediaType& type, LONG ow, LONG oh, LONG v) {
    // The sizes must be set before connecting: the output size is taken when the output pin
    // connects, as SizeSettersWaitForTheNextConnectionAndTheFactorDoesNot shows.
    letterbox_->SetOutputWidth(ow);
    letterbox_->SetOutputHeight(oh);
    letterbox_->SetVertScale(v);
    ASSERT_EQ(connect_input(type), S_OK);
    // No type is given, so the filter proposes the output type.
    ASSERT_EQ(graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
  }
  const BITMAPINFOHEADER& sink_header() {
    // Reads the sink's format block as a VIDEOINFOHEADER.
    return reinterpret_cast<const VIDEOINFOHEADER*>(sink_->type().Format())->bmiHeader;
  }

  static fs::path dir_;
  std::optional<testkit::GraphHarness> harness_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  ILetterbox* letterbox_ = nullptr;
  IPin* in_ = nullptr;
  IPin* out_ = nullptr;
  PushSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
};
// Out-of-class definition of the suite's directory path.
fs::path LetterboxGraph::dir_;

// length is the expected output sample size and at the picture's place in the output.
struct RgbCase {
  const char* name;
  LONG width, height;
  int bpp;
  LONG ow, oh, v;
  Placement at;
  long length;
};

const RgbCase kRgbCases[] = {
    {"640x480 RGB24 into 720x480: side bands", 640, 480, 3, 720, 480, 1, {0, 40, 480, 640, 0, 0, 1}, 1036800},
    {"352x288 RGB32, V=2: every other line", 352, 288, 4, 352, 288, 2, {72, 0, 144, 352, 0, 0, 2}, 352 * 288 * 4},
    {"one blank line goes first", 352, 479, 4, 352, 480, 1, {1, 0, 479, 352, 0, 0, 1}, 352 * 480 * 4},
    {"V=0 is used as 1", 352, 240, 4, 352, 480, 0, {120, 0, 240, 352, 0, 0, 1}, 352 * 480 * 4},
    {"V=-3 is used as 1", 352, 240, 4, 352, 480, -3, {120, 0, 240, 352, 0, 0, 1}, 352 * 480 * 4},
    {"800x600 into 720x480 keeps the centre", 800, 600, 4, 720, 480, 1, {0, 0, 480, 720, 60, 40, 1}, 720 * 480 * 4},
    {"more kept lines than fit, V=2", 720, 1200, 4, 720, 480, 2, {0, 0, 480, 720, 60 * 2, 0, 2}, 720 * 480 * 4},
    {"top-down 640x-480 RGB32", 640, -480, 4, 720, 480, 1, {0, 40, 480, 640, 0, 0, 1}, 720 * 480 * 4},
    {"RGB24 width 350: DIB strides", 350, 240, 3, 720, 480, 1, {120, 185, 240, 350, 0, 0, 1}, 2160 * 480},
};

class LetterboxRgb : public LetterboxGraph, public ::testing::WithParamInterface<RgbCase> {};

TEST_P(LetterboxRgb, PlacesThePictureAndFillsTheBands) {
  const RgbCase& c = GetParam();
  // bpp picks the subtype: 4 for RGB32, 3 for RGB24.
  const GUID& subtype = c.bpp == 4 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
  start(video_type(subtype, c.width, c.height, WORD(8 * c.bpp)), c.ow, c.oh, c.v);
  EXPECT_EQ(sink_header().biWidth, c.ow);
  // A top-down input keeps its negative height on the output; rows are still copied in buffer
  // order.
  EXPECT_EQ(sink_header().biHeight, c.height < 0 ? -c.oh : c.oh);
  EXPECT_EQ(sink_->type().lSampleSize, ULONG(c.length));
  long lines = std::labs(c.height);
  // The source buffer uses DIB strides and the height's magnitude.
  auto src = pattern(std::size_t(stride(c.width, c.bpp) * lines));
  ASSERT_EQ(source_->push(plain(src)), S_OK);
  auto got = sink_->take();
  // One pushed frame must give exactly one output sample.
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(long(got[0].bytes.size()), c.length);
  // The recorded size is expected to be three times the data length.
  EXPECT_EQ(got[0].size, 3 * c.length);
  EXPECT_EQ(check_plane(got[0].bytes.data(), stride(c.ow, c.bpp), c.oh, src.data(), stride(c.width, c.bpp), c.bpp,
                        0x10, c.at),
            "");
  // The factor reads back as it was set, 0 and -3 included; only the frame copy treats them as 1.
  LONG v = 0;
  EXPECT_EQ(letterbox_->GetVertScale(&v), S_OK);
  EXPECT_EQ(v, c.v);
}

INSTANTIATE_TEST_SUITE_P(Table, LetterboxRgb, ::testing::ValuesIn(kRgbCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct Yv12Case {
  const char* name;
  LONG width, height, ow, oh, v;
  Placement y, chroma;
};

// 352x240 into 352x480 puts 120 band lines above Y and 60 above chroma; 640x480 at V=2 into
// 720x480 keeps 240 Y lines with 120 above and 40 px left, and 120 chroma lines with 60 above and
// 20 left; 800x600 into 720x480 crops Y by 60 lines and 40 px, chroma by 30 and 20.
const Yv12Case kYv12Cases[] = {
    {"352x240 into 352x480", 352, 240, 352, 480, 1, {120, 0, 240, 352, 0, 0, 1}, {60, 0, 120, 176, 0, 0, 1}},
    {"640x480 into 720x480, V=2", 640, 480, 720, 480, 2, {120, 40, 240, 640, 0, 0, 2}, {60, 20, 120, 320, 0, 0, 2}},
    {"800x600 into 720x480", 800, 600, 720, 480, 1, {0, 0, 480, 720, 60, 40, 1}, {0, 0, 240, 360, 30, 20, 1}},
};

class LetterboxYv12 : public LetterboxGraph, public ::testing::WithParamInterface<Yv12Case> {};

TEST_P(LetterboxYv12, PlacesEachPlane) {
  const Yv12Case& c = GetParam();
  start(video_type(MEDIASUBTYPE_YV12, c.width, c.height, 12), c.ow, c.oh, c.v);
  // YV12 planes are unpadded: Y is width × height and each chroma plane half by half, V before U.
  long in_y = long(c.width) * c.height, in_c = (c.width / 2) * (c.height / 2);
  long out_y = long(c.ow) * c.oh, out_c = (c.ow / 2) * (c.oh / 2);
  auto src = pattern(std::size_t(in_y + 2 * in_c));
  ASSERT_EQ(source_->push(plain(src)), S_OK);
  auto got = sink_->take();
  ASSERT_EQ(got.size(), 1u);
  // Twelve bits per pixel: 720 × 480 × 12 / 8 = 518400.
  ASSERT_EQ(long(got[0].bytes.size()), long(c.ow) * c.oh * 12 / 8);
  const std::uint8_t* out = got[0].bytes.data();
  EXPECT_EQ(check_plane(out, c.ow, c.oh, src.data(), c.width, 1, 0x10, c.y), "") << "Y";
  // Both chroma planes share one placement and the 0x80 band.
  EXPECT_EQ(check_plane(out + out_y, c.ow / 2, c.oh / 2, src.data() + in_y, c.width / 2, 1, 0x80, c.chroma), "") << "V";
  EXPECT_EQ(check_plane(out + out_y + out_c, c.ow / 2, c.oh / 2, src.data() + in_y + in_c, c.width / 2, 1, 0x80,
                        c.chroma),
            "")
      << "U";
}

INSTANTIATE_TEST_SUITE_P(Table, LetterboxYv12, ::testing::ValuesIn(kYv12Cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(LetterboxGraph, TakesVideoInfoBlocksLongEnoughForTheirHeader) {
  struct {
    bool info2;
    ULONG length;
    HRESULT expected;
  } cases[] = {{false, 87, VFW_E_TYPE_NOT_ACCEPTED}, {false, 88, S_OK}, {true, 111, VFW_E_TYPE_NOT_ACCEPTED}, {true, 112, S_OK}};
  for (auto& c : cases) {
    EXPECT_EQ(connect_input(video_type(MEDIASUBTYPE_RGB32, 64, 48, 32, c.info2, c.length)), c.expected)
        << c.info2 << " " << c.length;
    // Both ends are disconnected so the next case starts unconnected.
    in_->Disconnect();
    source_->pin()->Disconnect();
  }
  // YUY2 is none of the three accepted kinds.
  EXPECT_EQ(connect_input(video_type(MEDIASUBTYPE_YUY2, 64, 48, 16)), VFW_E_TYPE_NOT_ACCEPTED);
}

// A sample whose preroll query fails.
class BrokenSample final : public IMediaSample {
 public:
  // Lives on the stack, so AddRef and Release only return constants and never free it.
  explicit BrokenSample(IMediaSample* inner) : inner_(inner) {}
  // Hands out the inner sample's interfaces, not this wrapper's.
  HRESULT QueryInterface(REFIID riid, void** object) override { return inner_->QueryInterface(riid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
  LONG GetSize() override { return inner_->GetSize(); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner_->GetTime(s, e); }
  HRESULT SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner_->SetTime(s, e); }
  HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
  HRESULT SetSyncPoint(BOOL b) override { return inner_->SetSyncPoint(b); }
  // The one call that differs from the inner sample.
  HRESULT IsPreroll() override { return E_FAIL; }
  HRESULT SetPreroll(BOOL b) override { return inner_->SetPreroll(b); }
  LONG GetActualDataLength() override { return inner_->GetActualDataLength(); }
  HRESULT SetActualDataLength(LONG n) override { return inner_->SetActualDataLength(n); }
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override { return inner_->GetMediaType(mt); }
  HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override { return inner_->SetMediaType(mt); }
  HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
  HRESULT SetDiscontinuity(BOOL b) override { return inner_->SetDiscontinuity(b); }
  HRESULT GetMediaTime(LONGLONG* s, LONGLONG* e) override { return inner_->GetMediaTime(s, e); }
  HRESULT SetMediaTime(LONGLONG* s, LONGLONG* e) override { return inner_->SetMediaTime(s, e); }

 private:
  IMediaSample* inner_;
};

TEST_F(LetterboxGraph, CopiesTimesAndFlagsAndSkipsShortSamples) {
  start(video_type(MEDIASUBTYPE_RGB32, 32, 16, 32), 40, 20, 1);
  auto src = pattern(32 * 16 * 4);
  Frame both{src, 1000, 2000, true, true, true};
  // A start time without a stop; its output is expected to carry no time.
  Frame start_only{src, 3000, std::nullopt, false, false, false};
  Frame untimed = plain(src);
  // One byte short of 32 × 16 × 4.
  Frame short_frame{std::vector<std::uint8_t>(src.begin(), src.end() - 1), 4000, 5000};
  // Five pushes: the short frame gives no output, so four arrive, and the untimed frame after it
  // carries the discontinuity.
  for (const Frame* f : {&both, &start_only, &untimed, &short_frame, &untimed}) ASSERT_EQ(source_->push(*f), S_OK);
  auto got = sink_->take();
  ASSERT_EQ(got.size(), 4u);  // the short one is skipped
  EXPECT_EQ(got[0].time_hr, S_OK);
  EXPECT_EQ(got[0].start, 1000);
  EXPECT_EQ(got[0].stop, 2000);
  EXPECT_TRUE(got[0].sync_point && got[0].preroll && got[0].discontinuity);
  // A start without a stop is not passed on as a time.
  EXPECT_NE(got[1].time_hr, S_OK);
  EXPECT_FALSE(got[1].sync_point || got[1].preroll || got[1].discontinuity);
  EXPECT_NE(got[2].time_hr, S_OK);
  EXPECT_FALSE(got[2].discontinuity);
  EXPECT_TRUE(got[3].discontinuity);  // after the skipped one
  // Every output is 40 × 20 × 4 = 3200 bytes.
  for (auto& r : got) EXPECT_EQ(r.bytes.size(), 40u * 20 * 4);

  // A flag query that fails stops the frame.
  IMemAllocator* allocator = nullptr;
  IMemInputPin* input = nullptr;
  ASSERT_EQ(in_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  // The buffer comes from the input pin's own allocator, so only the wrapper differs from a normal
  // sample.
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // The full frame length, so only the failing IsPreroll can stop it.
  sample->SetActualDataLength(LONG(src.size()));
  BrokenSample broken(sample);
  // Receive fails with E_UNEXPECTED and nothing reaches the sink.
  EXPECT_EQ(input->Receive(&broken), E_UNEXPECTED);
  EXPECT_TRUE(sink_->take().empty());
  sample->Release();
  allocator->Release();
  input->Release();
}

TEST_F(LetterboxGraph, SizeSettersWaitForTheNextConnectionAndTheFactorDoesNot) {
  start(video_type(MEDIASUBTYPE_RGB32, 64, 48, 32), 80, 48, 1);
  auto src = pattern(64 * 48 * 4);
  // New sizes set while running leave the connected 80x48 output alone, but factor 2 applies to
  // the very next frame.
  letterbox_->SetOutputWidth(800);
  letterbox_->SetOutputHeight(600);
  letterbox_->SetVertScale(2);
  ASSERT_EQ(source_->push(plain(src)), S_OK);
  auto got = sink_->take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].bytes.size(), 80u * 48 * 4);
  // 48 lines at step 2 keep 24; into 48 that gives (48 − 24 + 1) / 2 = 12 band lines above, and
  // (80 − 64) / 2 = 8 pixels to the left.
  EXPECT_EQ(check_plane(got[0].bytes.data(), 80 * 4, 48, src.data(), 64 * 4, 4, 0x10, {12, 8, 24, 64, 0, 0, 2}), "");

  // Connected again, the output takes the new size.
  ASSERT_EQ(control_->Stop(), S_OK);
  // Only the output side is reconnected; the input keeps its 64x48 type.
  ASSERT_EQ(graph_->Disconnect(out_), S_OK);
  ASSERT_EQ(graph_->Disconnect(sink_->GetPin(0)), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr), S_OK);
  EXPECT_EQ(sink_header().biWidth, 800);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(source_->push(plain(src)), S_OK);
  got = sink_->take();
  ASSERT_EQ(got.size(), 1u);
  // The new frame is 800 × 600 × 4 bytes.
  EXPECT_EQ(got[0].bytes.size(), 800u * 600 * 4);
}

TEST_F(LetterboxGraph, AnOutputWithoutAreaIsRefused) {
  // A width of 0 does not stop the input connection; only the output connection is refused.
  letterbox_->SetOutputWidth(0);
  ASSERT_EQ(connect_input(video_type(MEDIASUBTYPE_RGB32, 64, 48, 32)), S_OK);
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr)));
}

TEST(LetterboxRegistration, RegistersFilterAndPageAndRemovesThemAgain) {
  const char* t = ::getenv("TMPDIR");
  // A private directory under TMPDIR, or under /tmp when that is unset or empty.
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/qbx-letterbox-reg-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  // Points the registry at files in that directory for this test.
  testkit::ScopedEnv registry("QBX_REGISTRY", (dir / "registry").string());
  // Something of another program, which must survive.
  HKEY key = nullptr;
  // An unrelated key that unregistering must leave alone.
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, ".avi", &key), ERROR_SUCCESS);
  // 8 bytes: the seven characters and their terminating NUL.
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("avifile"), 8), ERROR_SUCCESS);
  RegCloseKey(key);
  fs::path hkcr = dir / "registry" / "HKEY_CLASSES_ROOT.reg";
  // The hive file as it was before registering.
  std::string before = slurp(hkcr);

  // Registration must exit with code 0.
  ASSERT_EQ(testkit::run({QBXREGSVR_PATH, "/s", LETTERBOX_SERVER_PATH}).code, 0);
  std::string text = slurp(hkcr);
  const std::string filter = "[HKEY_CLASSES_ROOT\\CLSID\\{5040C3D3-BFDD-41BD-B9BF-A32B0E836709}";
  const std::string video = "\\Types\\{73646976-0000-0010-8000-00AA00389B71}\\";
  // The filter's name, server path and merit 0x00200000 (MERIT_DO_NOT_USE), the page's keys and
  // some pin type keys; each text must appear somewhere in the file.
  for (const std::string& want :
       {filter + "]\n@=\"Tarnwick Letterbox Filter\"", filter + "\\InprocServer32]",
       "@=\"" + fs::canonical(LETTERBOX_SERVER_PATH).string() + "\"", std::string("\"Merit\"=dword:00200000"),
       std::string("[HKEY_CLASSES_ROOT\\CLSID\\{0BA8DCE2-B2C1-421B-93B9-E7589EADD644}]\n@=\"Letterboxing Property Page\""),
       std::string("[HKEY_CLASSES_ROOT\\CLSID\\{0BA8DCE2-B2C1-421B-93B9-E7589EADD644}\\InprocServer32]"),
       filter + "\\Pins\\Input" + video + "{32315659-0000-0010-8000-00AA00389B71}]",
       filter + "\\Pins\\Input" + video + "{E436EB7E-524F-11CE-9F53-0020AF0BA770}]",
       filter + "\\Pins\\Output" + video + "{E436EB7D-524F-11CE-9F53-0020AF0BA770}]"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  ASSERT_EQ(testkit::run({QBXREGSVR_PATH, "/u", "/s", LETTERBOX_SERVER_PATH}).code, 0);
  // Unregistering must restore the hive file byte for byte, the unrelated key included.
  EXPECT_EQ(slurp(hkcr), before);

  std::error_code ec;
  // Errors are ignored; this is only cleanup.
  fs::remove_all(dir, ec);
}

// An AVI of 6 frames that ffmpeg made, 320x240, and ffmpeg's own decode of it (BGRA,
// top-down).
void make_clip(const fs::path& avi, std::string* decoded) {
  // ffmpeg's own decode is written next to the AVI.
  fs::path raw = avi.string() + ".bgra";
  // timeout limits each ffmpeg run to 120 seconds, and -nostdin keeps it from reading the test's
  // standard input.
  std::string make = "timeout 120 ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 "
                     "-c:v mpeg4 -q:v 3 '" + avi.string() + "'";
  std::string decode = "timeout 120 ffmpeg -nostdin -v error -y -i '" + avi.string() +
                       "' -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
  // An ASSERT here only leaves this helper, so callers check HasFatalFailure.
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(decode.c_str()), 0);
  *decoded = slurp(raw);
  // Six frames of 320 × 240 × 4 bytes.
  ASSERT_EQ(decoded->size(), 6u * 320 * 240 * 4);
}

// Each 352x240 output frame: bands of exactly 0x10 on both sides, and the picture as
// ffmpeg decoded it (PSNR over the picture's bytes). bottom_up: rows in DIB order.
void expect_letterboxed(const std::vector<Recorded>& got, const std::string& decoded, bool bottom_up) {
  const std::size_t frame_bytes = 320 * 240 * 4;
  ASSERT_EQ(got.size(), 6u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].bytes.size(), 352u * 240 * 4);
    auto* p = reinterpret_cast<const std::uint8_t*>(decoded.data()) + i * frame_bytes;
    double squared = 0;
    std::size_t band_faults = 0;
    for (int y = 0; y < 240; ++y) {
      const std::uint8_t* row = got[i].bytes.data() + y * 352 * 4;
      const std::uint8_t* want = p + (bottom_up ? 239 - y : y) * 320 * 4;
      for (int x = 0; x < 352 * 4; ++x) {
        // 320 px centred in 352 leaves 16 px bands on each side: bytes below 64 and from 1344 on
        // must be exactly 0x10.
        if (x < 16 * 4 || x >= 336 * 4) {
          band_faults += row[x] != 0x10;
        } else if (x % 4 != 3) {  // the fourth byte carries nothing
          // Output byte x maps to decoded byte x − 64.
          double d = double(row[x]) - double(want[x - 16 * 4]);
          squared += d * d;
        }
      }
    }
    EXPECT_EQ(band_faults, 0u) << "frame " << i;
    // Averaged over the 230400 colour bytes; identical frames score 99 in place of an infinite
    // value, and 45 dB is the floor.
    double mse = squared / (320.0 * 240 * 3);
    double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 45.0) << "frame " << i;
  }
}

// ffmpeg's own decoded frames, pushed as they are.
TEST_F(LetterboxGraph, KeepsFfmpegDecodedFramesBetweenBands) {
  std::string decoded;
  make_clip(dir_ / "pushed.avi", &decoded);
  if (HasFatalFailure()) return;
  // A positive height, yet the rows are copied in buffer order, so the output is compared without
  // flipping.
  start(video_type(MEDIASUBTYPE_RGB32, 320, 240, 32), 352, 240, 1);
  const std::size_t frame_bytes = 320 * 240 * 4;
  for (int i = 0; i < 6; ++i) {
    auto* p = reinterpret_cast<const std::uint8_t*>(decoded.data()) + i * frame_bytes;
    ASSERT_EQ(source_->push(plain(std::vector<std::uint8_t>(p, p + frame_bytes))), S_OK);
  }
  expect_letterboxed(sink_->take(), decoded, false);
}

// The AVI through the graph's file source, AVI splitter and video decoder (RGB32).
TEST_F(LetterboxGraph, LetterboxesADecodedAviFile) {
  std::string decoded;
  fs::path avi = dir_ / "graph.avi";
  make_clip(avi, &decoded);
  if (HasFatalFailure()) return;
  // The push source is taken out; the file chain feeds the filter instead.
  ASSERT_EQ(graph_->RemoveFilter(source_), S_OK);
  auto add = [&](REFCLSID clsid, const char16_t* name) { return harness_->add(clsid, name); };
  IBaseFilter* reader = add(dshow::av::CLSID_AsyncReader, u"Source File Reader");
  IBaseFilter* splitter = add(dshow::av::CLSID_AviSplitter, u"AVI Splitter");
  IBaseFilter* decoder = add(dshow::av::CLSID_QbxVideoDecoder, u"Video Decoder");
  ASSERT_TRUE(reader && splitter && decoder);
  IFileSourceFilter* file = nullptr;
  ASSERT_EQ(reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
  std::string path = avi.string();
  // The path is widened one byte per character.
  EXPECT_EQ(file->Load(std::u16string(path.begin(), path.end()).c_str(), nullptr), S_OK);
  file->Release();
  using testkit::first_pin;
  IPin* reader_out = first_pin(reader, PINDIR_OUTPUT);
  IPin* splitter_in = first_pin(splitter, PINDIR_INPUT);
  IPin* splitter_out = first_pin(splitter, PINDIR_OUTPUT);
  IPin* decoder_in = first_pin(decoder, PINDIR_INPUT);
  IPin* decoder_out = first_pin(decoder, PINDIR_OUTPUT);
  EXPECT_EQ(graph_->ConnectDirect(reader_out, splitter_in, nullptr), S_OK);
  // The pin fetched before connecting is let go.
  if (splitter_out) splitter_out->Release();
  splitter_out = first_pin(splitter, PINDIR_OUTPUT);  // made by the connection
  EXPECT_EQ(graph_->ConnectDirect(splitter_out, decoder_in, nullptr), S_OK);
  // The size must be set before the filter's output connects.
  letterbox_->SetOutputWidth(352);
  letterbox_->SetOutputHeight(240);
  // Only major type and subtype are given, so the decoder supplies the format block.
  CMediaType rgb32;
  rgb32.SetType(&MEDIATYPE_Video);
  rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
  EXPECT_EQ(graph_->ConnectDirect(decoder_out, in_, &rgb32), S_OK);
  EXPECT_EQ(graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr), S_OK);
  // The pins are released once the chain is connected.
  for (IPin* p : {reader_out, splitter_in, splitter_out, decoder_in, decoder_out})
    if (p) p->Release();
  EXPECT_EQ(*sink_->type().Subtype(), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(sink_header().biHeight, 240);  // bottom-up, as the decoder gives it

  LONG code = 0;
  // Runs until the graph completes or the limit of 30000 passes, and reports the event code.
  EXPECT_EQ(harness_->run_to_end(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);
  // The decoder's bottom-up rows are compared flipped.
  expect_letterboxed(sink_->take(), decoded, true);
}

}  // namespace
}  // namespace qbx::letterbox::testing
