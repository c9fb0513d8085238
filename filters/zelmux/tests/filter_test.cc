// The filter: registration, the pack-size setting, MuxConfig, pins and pages, and whole
// runs from pushing sources through zelmux into a recording renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "filters/zelmux/mux_filter.h"
#include "filters/zelmux/mux_pages.h"
#include "filters/zelmux/ps_format.h"
#include "filters/zelmux/tests/es_feed.h"
#include "outside/standins/graphtool/graph_parts.h"
#include "filters/zelmux/tests/mux_test_util.h"
#include "platform/com/com.h"
#include "platform/com/memory.h"
#include "platform/sys/registry.h"
#include "testkit/command.h"
#include "testkit/media_tools.h"
#include "testkit/wait.h"

namespace zelmux::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using graphtool::ListSource;
using graphtool::PackRecorder;
using graphtool::Sample;

class ZelmuxFilter : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory; the registry and the debug log are pointed at
  // files in it, which the tests read back.
  void SetUp() override {
    char tmpl[] = "/tmp/zelmux_filter_XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    ::setenv("QBX_REGISTRY", (dir_ / "registry").c_str(), 1);
    ::setenv("QBX_DEBUG_LOG", (dir_ / "debug.log").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing in teardown.
  void TearDown() override {
    ::unsetenv("QBX_REGISTRY");
    ::unsetenv("QBX_DEBUG_LOG");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Takes the one reference the caller owns; each test gives it back with NonDelegatingRelease.
  static PsMuxFilter* make_mux() {
    HRESULT hr = S_OK;
    auto* f = static_cast<PsMuxFilter*>(PsMuxFilter::CreateInstance(nullptr, &hr));
    f->NonDelegatingAddRef();
    return f;
  }
  std::string debug_log() const { return qbx_read(dir_ / "debug.log"); }
  static std::string qbx_read(const fs::path& p) {
    Bytes b = read_file(p.string());
    return std::string(b.begin(), b.end());
  }
  fs::path dir_;
};

// The ASSERTs return from this helper only, so the calling test goes on after a failure here.
void set_packet_size_value(DWORD type, const Bytes& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\zelMPEGMuxer", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "PacketSize", 0, type, value.data(), DWORD(value.size())), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The pack size the filter reads at creation, for each shape of stored value. Only a 4-byte value
// of 0, 2048 or 2324 is taken, whatever its type; a missing value, another number or another
// length gives 2048. Example: bytes 14 09 00 00, read little-endian, are 0x0914 = 2324.
TEST_F(ZelmuxFilter, PacketSizeFromTheRegistry) {
  struct {
    const char* name;
    DWORD type;
    Bytes value;
    DWORD expected;
  } rows[] = {
      {"missing", 0, {}, 2048},
      {"0", REG_DWORD, {0, 0, 0, 0}, 0},
      {"2048", REG_DWORD, {0x00, 0x08, 0, 0}, 2048},
      {"2324", REG_DWORD, {0x14, 0x09, 0, 0}, 2324},
      {"1024 is no pack size", REG_DWORD, {0x00, 0x04, 0, 0}, 2048},
      {"the type is not checked", REG_BINARY, {0x14, 0x09, 0, 0}, 2324},
      {"8 bytes", REG_BINARY, {0x14, 0x09, 0, 0, 0, 0, 0, 0}, 2048},
      {"2 bytes", REG_BINARY, {0x14, 0x09}, 2048},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the stored registry before each row, so one row's value cannot leak into the next.
    fs::remove_all(dir_ / "registry");
    if (r.type) set_packet_size_value(r.type, r.value);
    PsMuxFilter* f = make_mux();
    // Starts at 1 so that a call which wrote nothing would show up as a mismatch.
    DWORD size = 1;
    EXPECT_EQ(f->GetPacketSize(&size), S_OK);
    EXPECT_EQ(size, r.expected);
    f->NonDelegatingRelease();
  }
}

TEST_F(ZelmuxFilter, ConfigInterfaceAndPins) {
  PsMuxFilter* f = make_mux();
  PsMuxFilter* g = make_mux();
  // Each new filter gets the next instance number.
  EXPECT_EQ(g->instance(), f->instance() + 1);
  g->NonDelegatingRelease();

  MuxConfig* config = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config)), S_OK);
  EXPECT_EQ(config->SetPacketSize(2324), S_OK);
  // 1024 is refused with E_UNEXPECTED and leaves the earlier 2324 in place.
  EXPECT_EQ(config->SetPacketSize(1024), E_UNEXPECTED);
  DWORD size = 0;
  EXPECT_EQ(config->GetPacketSize(&size), S_OK);
  EXPECT_EQ(size, 2324u);
  EXPECT_EQ(config->GetPacketSize(nullptr), E_UNEXPECTED);
  DWORD state = 9;
  EXPECT_EQ(config->GetFilterState(&state), S_OK);
  EXPECT_EQ(state, 0u);
  // A non-null start value shows that the filter writes null when no video upstream pin is
  // connected.
  IPin* up = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(config->GetVideoUpstreamPin(&up), S_OK);
  EXPECT_EQ(up, nullptr);
  CMediaType program(&MEDIATYPE_Stream);
  program.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(config->SetOutputType(&program), S_OK);
  AM_MEDIA_TYPE* chosen = nullptr;
  EXPECT_EQ(config->GetOutputType(&chosen), S_OK);
  EXPECT_EQ(chosen->subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(config->SetOutputType(nullptr), S_OK);
  EXPECT_EQ(chosen->majortype, GUID_NULL);  // the filter's own record, now empty
  config->Release();

  ISpecifyPropertyPages* spp = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp)), S_OK);
  CAUUID pages{};
  ASSERT_EQ(spp->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 2u);
  EXPECT_EQ(pages.pElems[0], CLSID_MuxPropertiesPage);
  EXPECT_EQ(pages.pElems[1], CLSID_MuxAboutPage);
  CoTaskMemFree(pages.pElems);
  spp->Release();

  // Three input pins and the output at index 3; out-of-range indexes give null, and each index
  // always gives the same pin object.
  EXPECT_EQ(f->GetPinCount(), 4);
  EXPECT_EQ(f->GetPin(4), nullptr);
  EXPECT_EQ(f->GetPin(-1), nullptr);
  const char16_t* names[] = {u"Video In", u"Audio In", u"Subtitles In", u"MPEG2 PS"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(f->GetPin(i)->Name()), names[i]);
  EXPECT_EQ(f->GetPin(0), f->GetPin(0));

  // Accepted and offered types of the inputs.
  struct {
    int pin;
    const GUID* major;
    const GUID* sub;
    HRESULT expected;
  } accept[] = {
      {0, &MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO, S_OK}, {0, &MEDIATYPE_Stream, &GUID_NULL, S_OK},
      {0, &GUID_NULL, &GUID_NULL, S_OK},   {0, &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_VIDEO, E_INVALIDARG},
      {0, &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Audio, E_INVALIDARG},
      {1, &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio, S_OK}, {1, &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_VIDEO, S_OK},
      {1, &MEDIATYPE_Video, &GUID_NULL, E_INVALIDARG},
      {2, &GUID_NULL, &MEDIASUBTYPE_MPEG2_VIDEO, S_OK},      {2, &MEDIATYPE_Stream, &GUID_NULL, E_INVALIDARG},
      {3, &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, S_OK},
  };
  // The video pin takes PES, stream or null majors but refuses audio majors and audio subtypes.
  // The audio pin refuses a video major. The subtitle pin takes a null major but refuses a stream
  // major.
  for (auto& a : accept) {
    CMediaType mt(a.major);
    mt.SetSubtype(a.sub);
    EXPECT_EQ(f->GetPin(a.pin)->CheckMediaType(&mt), a.expected) << a.pin;
  }
  struct {
    int pin;
    std::vector<std::pair<const GUID*, const GUID*>> offered;
  } offers[] = {
      {0, {{&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO}, {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}, {&GUID_NULL, &GUID_NULL}}},
      {1, {{&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio}}},
      {2, {{&GUID_NULL, &GUID_NULL}}},
      {3, {}},
  };
  // For each pin, index -1 is an error and the index just past the last offered type gives
  // VFW_S_NO_MORE_ITEMS; the output pin offers no type.
  for (auto& o : offers) {
    CMediaType mt;
    EXPECT_EQ(f->GetPin(o.pin)->GetMediaType(-1, &mt), E_INVALIDARG);
    for (size_t i = 0; i < o.offered.size(); ++i) {
      ASSERT_EQ(f->GetPin(o.pin)->GetMediaType(int(i), &mt), S_OK);
      EXPECT_EQ(mt.majortype, *o.offered[i].first);
      EXPECT_EQ(mt.subtype, *o.offered[i].second);
    }
    EXPECT_EQ(f->GetPin(o.pin)->GetMediaType(int(o.offered.size()), &mt), VFW_S_NO_MORE_ITEMS) << o.pin;
  }
  // Output buffers: at least 3000 bytes, 50 buffers, alignment 4.
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // The request of 10 buffers of 100 bytes is replaced by the pin's own figures, checked below.
  ALLOCATOR_PROPERTIES req{10, 100, 1, 0}, got{};
  EXPECT_EQ(static_cast<PsOutputPin*>(f->GetPin(3))->DecideBufferSize(alloc, &req), S_OK);
  alloc->GetProperties(&got);
  EXPECT_EQ(got.cBuffers, 50);
  EXPECT_EQ(got.cbBuffer, 3000);
  EXPECT_EQ(got.cbAlign, 4);
  alloc->Release();
  f->NonDelegatingRelease();
}

// A page site that only records the last status flags. Its reference count is fixed because it
// lives on the stack.
class Site : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    status = flags;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  DWORD status = 0;
};

TEST_F(ZelmuxFilter, PagesShowAndApplyThePacketSize) {
  PsMuxFilter* f = make_mux();
  HRESULT hr = S_OK;
  auto* page = static_cast<MuxPropertiesPage*>(MuxPropertiesPage::CreateInstance(nullptr, &hr));
  page->NonDelegatingAddRef();
  Site site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  IUnknown* objects[] = {static_cast<IBaseFilter*>(f)};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  HWND d = page->Dialog();
  char text[64];
  GetDlgItemText(d, kIdGroup, text, sizeof text);
  EXPECT_STREQ(text, " MPEG2 Packsize ");
  EXPECT_EQ(IsDlgButtonChecked(d, kIdSize2048), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(d, kIdSize2324), BST_UNCHECKED);
  // These two controls exist on the dialog but stay hidden and disabled.
  for (int id : {kIdSyncStream, kIdRate8M}) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, id)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, id)));
  }
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Deliver(WM_COMMAND, 4711, 0), 1);  // another command: answered, nothing changes
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // Choosing 2324 marks the page dirty and reports PROPPAGESTATUS_DIRTY to the site; the filter
  // does not change until Apply.
  page->Deliver(WM_COMMAND, kIdSize2324, 0);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(site.status, PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(IsDlgButtonChecked(d, kIdSize2324), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(d, kIdSize2048), BST_UNCHECKED);
  ASSERT_EQ(page->Apply(), S_OK);
  DWORD size = 0;
  f->GetPacketSize(&size);
  EXPECT_EQ(size, 2324u);
  // The compact choice applies a pack size of 0.
  page->Deliver(WM_COMMAND, kIdSizeCompact, 0);
  page->Apply();
  f->GetPacketSize(&size);
  EXPECT_EQ(size, 0u);
  page->Deactivate();
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);  // not connected any more
  // Something without MuxConfig.
  IMemAllocator* alloc = nullptr;
  CreateMemoryAllocator(&alloc);
  IUnknown* other[] = {alloc};
  // An object without MuxConfig is refused with E_NOINTERFACE.
  EXPECT_EQ(page->SetObjects(1, other), E_NOINTERFACE);
  alloc->Release();
  page->SetPageSite(nullptr);
  page->NonDelegatingRelease();

  // The about page needs only SetObjects and Activate to fill its dialog; its title comes back as
  // task memory the caller frees.
  auto* about = static_cast<MuxAboutPage*>(MuxAboutPage::CreateInstance(nullptr, &hr));
  about->NonDelegatingAddRef();
  ASSERT_EQ(about->SetObjects(1, objects), S_OK);
  ASSERT_EQ(about->Activate(nullptr, nullptr, FALSE), S_OK);
  GetDlgItemText(about->Dialog(), kIdAboutVersion, text, sizeof text);
  EXPECT_STREQ(text, "V 1.0.4");
  PROPPAGEINFO info{};
  ASSERT_EQ(about->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"About");
  CoTaskMemFree(info.pszTitle);
  about->Deactivate();
  about->SetObjects(0, nullptr);
  about->NonDelegatingRelease();
  f->NonDelegatingRelease();
}

// ---- Whole runs

std::string* g_media = nullptr;

// Builds the test media once for the whole suite with ffmpeg. The video is 4 s of 352x288 MPEG-2
// at 25 fps, with 12-picture GOPs and two B pictures between references. The audio is 4 s of a 48
// kHz tone in MP2 at 192 kbit/s.
class ZelmuxRun : public ZelmuxFilter {
 protected:
  // The clips go into one shared directory kept in g_media, so every run case reads the same
  // files.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zelmux_run_XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    g_media = new std::string(tmpl);
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "4", "-c:v",
                                          "mpeg2video", "-g", "12", "-bf", "2", *g_media + "/v.m2v"}));
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:a",
                                          "mp2", "-b:a", "192k", *g_media + "/a.mp2"}));
  }
  // Runs after the last test of the suite; the error_code keeps a failed removal quiet.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*g_media, ec);
    delete g_media;
  }
};

// Turns each packet of the file into a source sample. In PES mode the bytes are wrapped with the
// given stream id and a PTS when the time is nonzero; 0 is passed as the last argument when n + 14
// exceeds 0xFFFF, -1 otherwise. In elementary mode the 90 kHz time becomes 100 ns units, rounded
// up: t = 1 gives 1008 / 9 = 112, and 112 * 9 / 1000 (as to_90khz computes) gives 1 back.
std::vector<Sample> samples_of(const std::string& file, bool pes, uint8_t stream) {
  std::vector<Sample> out;
  feed_file(file, [&](const uint8_t* p, size_t n, int64_t t) {
    Sample s;
    if (pes) {
      s.data = test::pes(stream, Bytes(p, p + n), t > 0 ? std::optional<int64_t>(t) : std::nullopt, n + 14 > 0xFFFF ? 0 : -1);
    } else {
      s.data.assign(p, p + n);
      if (t > 0) s.time = (t * 1000 + 8) / 9;
    }
    out.push_back(std::move(s));
  });
  return out;
}

CMediaType type_of(const GUID& major, const GUID& sub) {
  CMediaType mt(&major);
  mt.SetSubtype(&sub);
  return mt;
}

// One whole-graph run. pack_size is what the filter is set to, 0 meaning compact; video_frames
// cuts the clip to its first frames.
struct RunCase {
  const char* name;
  bool pes;
  bool audio;       // connected
  bool subs;        // connected
  DWORD pack_size;
  bool end_of_stream;  // the sources end; else zelmux is stopped while they idle
  size_t video_frames = 100;  // the first frames of the 4-second clip
};

// Builds sources -> zelmux -> recorder, runs until the recorder ends (or until the sources
// have pushed everything, then stops zelmux first), and returns the recorded bytes.
Bytes run_graph(const RunCase& c, std::vector<long>* sizes) {
  // No HRESULT out-parameter is passed here, unlike make_mux.
  PsMuxFilter* mux = static_cast<PsMuxFilter*>(PsMuxFilter::CreateInstance(nullptr, nullptr));
  mux->NonDelegatingAddRef();
  mux->SetPacketSize(c.pack_size);
  const GUID& vmajor = c.pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video;
  const GUID& amajor = c.pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Audio;
  std::vector<CBaseFilter*> sources;
  std::vector<Sample> frames = samples_of(*g_media + "/v.m2v", c.pes, 0xE0);
  // Keeps only the first video_frames samples, so one case can feed a single GOP.
  frames.resize(std::min(frames.size(), c.video_frames));
  sources.push_back(graphtool::make_filter<ListSource>(type_of(vmajor, MEDIASUBTYPE_MPEG2_VIDEO), std::move(frames),
                                                   c.end_of_stream));
  EXPECT_EQ(static_cast<ListSource*>(sources[0])->pin()->Connect(mux->GetPin(0), nullptr), S_OK);
  mux->GetPin(1);  // the audio pin exists either way
  if (c.audio) {
    sources.push_back(graphtool::make_filter<ListSource>(type_of(amajor, MEDIASUBTYPE_MPEG2_AUDIO),
                                                     samples_of(*g_media + "/a.mp2", c.pes, 0xC0), c.end_of_stream));
    EXPECT_EQ(static_cast<ListSource*>(sources.back())->pin()->Connect(mux->GetPin(1), nullptr), S_OK);
  }
  if (c.subs) {
    std::vector<Sample> subs;
    // The start clears what came before it: these come while the stream is written.
    for (int i = 0; i < 4; ++i) subs.push_back({dvd_subpicture_packet(90000 * i), std::nullopt, false, 400});
    subs.push_back({Bytes(10, 0x00), std::nullopt});  // not a subpicture: refused
    // Subtitle samples are connected with a null media type, which the subtitle pin accepts.
    sources.push_back(graphtool::make_filter<ListSource>(type_of(GUID_NULL, GUID_NULL), subs, c.end_of_stream));
    EXPECT_EQ(static_cast<ListSource*>(sources.back())->pin()->Connect(mux->GetPin(2), nullptr), S_OK);
  }
  PackRecorder* rec = graphtool::make_filter<PackRecorder>();
  CMediaType program = type_of(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
  // The full program stream type, format included, is offered for the output connection.
  program.SetFormatType(&FORMAT_None);
  EXPECT_EQ(mux->GetPin(3)->Connect(rec->GetPin(0), &program), S_OK);

  // Renderers first, then upstream, as a graph does.
  EXPECT_EQ(rec->Pause(), S_OK);
  // The filter pauses after the recorder and before the sources, so its output has somewhere to go
  // before any input arrives.
  EXPECT_EQ(mux->Pause(), S_OK);
  for (auto* s : sources) EXPECT_EQ(s->Pause(), S_OK);
  // Samples arrive while paused, too: the video source fills its second buffer once zelmux
  // took the first.
  const graphtool::ListPin* video = static_cast<ListSource*>(sources[0])->pin();
  // Two pushed buffers show that the filter took samples while still paused.
  EXPECT_TRUE(qbx::testkit::wait_until([&] { return video->pushed() >= 2; }, 30s));
  EXPECT_EQ(rec->Run(0), S_OK);
  EXPECT_EQ(mux->Run(0), S_OK);
  for (auto* s : sources) EXPECT_EQ(s->Run(0), S_OK);
  if (c.end_of_stream) {
    EXPECT_TRUE(qbx::testkit::wait_until([&] { return rec->IsEndOfStream() != FALSE; }, 30s));
    EXPECT_EQ(mux->SetOutputType(&program), E_UNEXPECTED);  // running
    // After the end of stream, the recorder is stopped first; in the other branch the filter stops
    // first, so its final writes still reach a running recorder.
    rec->Stop();
    mux->Stop();
  } else {
    // Every sample is in zelmux's queues once each source idles.
    EXPECT_TRUE(qbx::testkit::wait_until([&] {
      for (auto* s : sources)
        if (!static_cast<ListSource*>(s)->pin()->idle()) return false;
      return true;
    }, 30s));
    mux->Stop();  // writes what is queued while the recorder still runs
    rec->Stop();
  }
  // Sources stop last in both branches, after the filter no longer takes samples.
  for (auto* s : sources) s->Stop();
  // The recorded bytes and sizes are copied out before the graph is taken apart.
  Bytes out = rec->bytes();
  if (sizes) *sizes = rec->sample_sizes();
  for (auto* s : sources) {
    static_cast<ListSource*>(s)->pin()->Disconnect();
    s->Release();
  }
  // All four filter pins are disconnected, including inputs that were never connected.
  for (int i = 0; i < 4; ++i) mux->GetPin(i)->Disconnect();
  rec->GetPin(0)->Disconnect();
  rec->Release();
  mux->NonDelegatingRelease();
  return out;
}

// Runs each case and checks the output as a program stream: fixed-size packs, no PES headers
// carried over into video data, an end code in the last pack, every video frame decodable, and
// audio and subtitle streams present exactly when connected.
TEST_F(ZelmuxRun, EveryFrameReachesTheFile) {
  const RunCase cases[] = {
      {"elementary streams", false, true, false, 2048, true},
      {"PES, 2324-byte packs", true, true, false, 2324, true},
      {"video only, audio pin unconnected", false, false, false, 2048, true},
      {"with subpictures, compact", false, true, true, 0, true},
      {"stopped while the sources idle", false, true, false, 2048, false},
      // One GOP is too little video for a start: the stop writes it all the same.
      {"stopped before enough video came to start", false, true, false, 2048, false, 12},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long> sizes;
    const Bytes out = run_graph(c, &sizes);
    // A pack size of 0 still writes 2048-byte packs.
    const size_t n = c.pack_size ? c.pack_size : 2048;
    ASSERT_FALSE(out.empty());
    // Every sample the recorder got is exactly one pack.
    for (long s : sizes) ASSERT_EQ(s, long(n));
    std::vector<PackInfo> packs;
    std::vector<PesInfo> pes;
    std::string why;
    ASSERT_TRUE(read_packs(out, n, &packs, &pes, &why)) << why;
    // PES headers never reach the output as data (samples come while paused, too).
    Bytes video;
    for (const PesInfo& e : pes)
      if (e.stream == 0xE0) video.insert(video.end(), e.payload.begin(), e.payload.end());
    const Bytes pes_start = {0x00, 0x00, 0x01, 0xE0};
    EXPECT_EQ(std::search(video.begin(), video.end(), pes_start.begin(), pes_start.end()), video.end());
    const Bytes end_code = {0x00, 0x00, 0x01, 0xB9};
    // The program end code must fall within the last pack.
    EXPECT_NE(std::search(out.end() - long(n), out.end(), end_code.begin(), end_code.end()), out.end());
    const std::string file = dir_.string() + "/out.mpg";
    write_file(file, out);
    const std::string frames = qbx::testkit::run_shell(
        "ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + file).out;
    // Only the first comma-separated field of the ffprobe output is compared with the frame count.
    EXPECT_EQ(frames.substr(0, frames.find(',')), std::to_string(c.video_frames)) << frames;
    const std::string streams =
        qbx::testkit::run_shell("ffprobe -v error -show_entries stream=codec_name,id -of csv=p=0 " + file).out;
    // The MP2 stream must appear with id 0x1c0 and the subtitle stream with id 0x20 exactly when
    // those inputs were connected.
    EXPECT_EQ(streams.find("mp2,0x1c0") != std::string::npos, c.audio) << streams;
    EXPECT_EQ(streams.find("dvd_subtitle,0x20") != std::string::npos, c.subs) << streams;
    // An ffmpeg decode of the whole file must print nothing, so any decode error fails the case.
    EXPECT_EQ(qbx::testkit::run_shell("ffmpeg -v error -i " + file + " -f null - 2>&1").out, "");
  }
  EXPECT_EQ(debug_log(), "");  // no warning while running
}

// Asking for an output type the upstream video pin cannot provide fails with
// VFW_E_TYPE_NOT_ACCEPTED and writes one line to the debug log.
TEST_F(ZelmuxRun, SetOutputTypeAsksThePeers) {
  PsMuxFilter* mux = static_cast<PsMuxFilter*>(PsMuxFilter::CreateInstance(nullptr, nullptr));
  mux->NonDelegatingAddRef();
  ListSource* src = graphtool::make_filter<ListSource>(type_of(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
                                                   std::vector<Sample>{}, true);
  ASSERT_EQ(src->pin()->Connect(mux->GetPin(0), nullptr), S_OK);
  IPin* up = nullptr;
  // Returns the connected upstream pin of the video input.
  mux->GetVideoUpstreamPin(&up);
  EXPECT_EQ(up, static_cast<IPin*>(src->pin()));
  CMediaType other = type_of(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio);
  EXPECT_EQ(mux->SetOutputType(&other), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(debug_log(), "Format Selection: Upstream filter cannot provide this type\n");
  src->pin()->Disconnect();
  mux->GetPin(0)->Disconnect();
  src->Release();
  mux->NonDelegatingRelease();
}

// Runs the registration tool on the built module, then looks for the filter's, pages' and pins'
// entries in the written HKEY_CLASSES_ROOT file, and creates the filter and the properties page by
// CLSID.
TEST_F(ZelmuxFilter, RegisteredAndMadeByClsid) {
  ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, ZELMUX_PATH}).code, 0);
  const std::string hkcr = qbx_read(dir_ / "registry" / "HKEY_CLASSES_ROOT.reg");
  for (const char* text : {"{1D94B163-4DC8-41BA-8554-90A6EE392271}", "Tarnwick Marlox MPEG2 Muxer",
                           "{988C8A36-B51A-4E39-8320-0C05994ACB93}", "Tarnwick Muxer Properties",
                           "{621EBD8E-D4F8-4894-B257-E2AE4F681AE9}", "About Tarnwick Muxer", "dword:00200000",
                           "Pins\\Video\\Types\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}",
                           "Pins\\Audio\\Types\\{73647561-0000-0010-8000-00AA00389B71}", "Pins\\PS Output"})
    EXPECT_NE(hkcr.find(text), std::string::npos) << text;
  IBaseFilter* filter = nullptr;
  // The filter object created here must also answer for MuxConfig.
  ASSERT_EQ(CoCreateInstance(CLSID_ZelMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  MuxConfig* config = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config)), S_OK);
  if (config) config->Release();
  filter->Release();
  IPropertyPage* page = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_MuxPropertiesPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page)),
            S_OK);
  if (page) page->Release();
}

}  // namespace
}  // namespace zelmux::test
