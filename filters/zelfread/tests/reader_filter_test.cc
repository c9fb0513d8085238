// The reader filter in a graph of its own: registration, pushing and pulling a split
// recording, fast play, seeking, properties, the saved graph and the page.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "filters/zelfread/reader_filter.h"
#include "filters/zelfread/reader_page.h"
#include "filters/zelfread/tests/filter_test_support.h"
#include "platform/base/text.h"
#include "platform/com/memory.h"
#include "platform/com/stream.h"
#include "platform/sys/registry.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace zelfread::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qbx::base::utf8_to_utf16;
using qbx::testkit::TempDir;

// A reader filter and a collecting sink wired by hand, with only the reader joined to graph. Tests
// build one per case and let the destructor tear it down.
struct Graph {
  // Each object is created and then counted up once, matching the single release in the
  // destructor.
  Graph() {
    HRESULT hr = S_OK;
    reader = static_cast<FileReaderFilter*>(FileReaderFilter::CreateInstance(nullptr, &hr));
    reader->NonDelegatingAddRef();
    sink = new CollectSink(&hr);
    sink->AddRef();
    // The sink's own events (EC_COMPLETE is 1 too) stay out of the reader's graph.
    reader->JoinFilterGraph(&graph, u"reader");
  }
  // Stops before disconnecting, disconnects both pin ends before the reader leaves the graph, and
  // only then drops the references taken in the constructor.
  ~Graph() {
    stop();
    reader->pin()->Disconnect();
    sink->GetPin(0)->Disconnect();
    reader->JoinFilterGraph(nullptr, nullptr);
    sink->Release();
    reader->NonDelegatingRelease();
  }
  HRESULT load(const fs::path& file) { return reader->LoadFile(utf8_to_utf16(file.string()).c_str()); }
  HRESULT connect() { return reader->pin()->Connect(sink->GetPin(0), nullptr); }
  // Both filters pass through Pause before Run, sink first each time. The downstream side is then
  // already in the new state when the reader changes state.
  void run() {
    sink->Pause();
    reader->Pause();
    sink->Run(0);
    reader->Run(0);
  }
  void stop() {
    sink->Stop();
    reader->Stop();
  }
  // The query counts the interface up, so callers release what they get.
  IMediaSeeking* seeking() {
    IMediaSeeking* s = nullptr;
    reader->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s));
    return s;
  }
  // In these tests the reader's last event is EC_ERRORABORT, so waiting for it marks the end of a
  // run.
  bool aborted() { return graph.has(EC_ERRORABORT); }

  EventGraph graph;
  FileReaderFilter* reader = nullptr;
  CollectSink* sink = nullptr;
};

class ReaderFilterTest : public ::testing::Test {
 protected:
  // QBX_REGISTRY points at a folder inside this test's TempDir and is dropped in TearDown, so
  // registry writes land in a fresh location for each test.
  void SetUp() override {
    ::setenv("QBX_REGISTRY", (dir.path() / "registry").c_str(), 1);
    ASSERT_TRUE(recordings().error.empty()) << recordings().error;
  }
  void TearDown() override { ::unsetenv("QBX_REGISTRY"); }
  // Cuts the recording into show.mpg, show#1.mpg and show#2.mpg at bytes 1000001 and 2000003. Both
  // offsets are odd, so no part boundary falls on a 2048-byte multiple.
  fs::path split(const fs::path& whole) {
    const fs::path main = dir.path() / "show.mpg";
    split_recording(whole, main, {1000001, 2000003});
    return main;
  }
  TempDir dir;
};

// Reads one registry value as text. A missing key or value gives "<no key>" or "<no value>". A
// REG_DWORD gives its decimal number, so 0x200000 comes back as "2097152". Anything else gives the
// raw bytes up to the first zero.
std::string reg_text(HKEY root, const std::string& key, const char* value) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof buf, type = 0;
  LONG rc = RegQueryValueEx(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<no value>";
  if (type == REG_DWORD) {
    DWORD d;
    std::memcpy(&d, buf, 4);
    return std::to_string(d);
  }
  return buf;
}

// Loads the built module, runs its DllRegisterServer and checks what it wrote: the filter's name
// and merit, a second class with the same name, and one output pin entry with a media type key.
TEST_F(ReaderFilterTest, RegistersTheFilterAndItsPage) {
  void* module = dlopen(ZELFREAD_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  const std::string filter = "CLSID\\{EFD90BC0-5648-11D4-98B2-00A0C9EE6FD9}";
  const struct {
    std::string key;
    const char* value;
    std::string expected;
  } cases[] = {
      {filter, "", "Tarnwick Marlox File Reader"},
      {filter, "Merit", std::to_string(0x200000)},
      {"CLSID\\{6771E160-57E9-11D4-98B2-00A0C9EE6FD9}", "", "Tarnwick Marlox File Reader"},
      {filter + "\\Pins\\Output", "Direction", "1"},
      {filter + "\\Pins\\Output", "IsRendered", "0"},
      {filter + "\\Pins\\Output", "AllowedZero", "0"},
      {filter + "\\Pins\\Output", "AllowedMany", "0"},
      {filter + "\\Pins\\Output", "ConnectsToPin", "Input"},
  };
  // Key and value are streamed, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(reg_text(HKEY_CLASSES_ROOT, c.key, c.value), c.expected) << c.key << " " << c.value;
  HKEY types = nullptr;
  // The types key is only checked for existence; no values under it are read.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT,
                         (filter + "\\Pins\\Output\\Types\\{73646976-0000-0010-8000-00AA00389B71}\\"
                                   "{00000000-0000-0000-0000-000000000000}")
                             .c_str(),
                         0, KEY_READ, &types),
            ERROR_SUCCESS);
  if (types) RegCloseKey(types);
  dlclose(module);
}

TEST_F(ReaderFilterTest, PushesTheJoinedPartsAndEnds) {
  Graph g;
  ASSERT_EQ(g.load(split(recordings().normal())), S_OK);
  AM_MEDIA_TYPE* none = nullptr;
  CMediaType mt;
  // Indexes 0 and 1 are offered, 2 ends the list and a negative index is rejected. The first type
  // is an MPEG-2 program stream with 131072-byte samples.
  EXPECT_EQ(g.reader->pin()->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(mt.lSampleSize, 131072u);
  EXPECT_EQ(g.reader->pin()->GetMediaType(1, &mt), S_OK);
  EXPECT_EQ(g.reader->pin()->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(g.reader->pin()->GetMediaType(-1, &mt), E_INVALIDARG);
  (void)none;
  ASSERT_EQ(g.connect(), S_OK);
  // The agreed allocator has 3 buffers of 393216 bytes, which is three 131072-byte samples per
  // buffer.
  EXPECT_EQ(g.reader->pin()->agreed().cBuffers, 3);
  EXPECT_EQ(g.reader->pin()->agreed().cbBuffer, 393216);
  g.run();
  // The run counts as over only once both the abort event and the sink's end of stream have
  // arrived.
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return g.aborted(); }, 20s));
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return g.sink->IsEndOfStream() != FALSE; }, 20s));
  // joined() must equal the unsplit recording, so no byte is lost or repeated at offsets 1000001
  // and 2000003.
  EXPECT_TRUE(g.sink->joined() == read_bytes(recordings().normal()));
  const auto events = g.graph.events();
  ASSERT_GE(events.size(), 3u);
  // The expected order is stream start first and stream end second to last. EC_ERRORABORT comes
  // last, carrying E_PENDING as its first parameter.
  EXPECT_EQ(events.front().code, kEvStreamStart);
  EXPECT_EQ(events[events.size() - 2].code, kEvStreamEnd);
  EXPECT_EQ(events.back().code, EC_ERRORABORT);
  EXPECT_EQ(events.back().param1, E_PENDING);
}

// A 40000-byte file that starts with the text ZELRadioAnalog, the rest 0x55, is treated as radio.
// It gets three 16384-byte buffers and stream kind 5.
TEST_F(ReaderFilterTest, RadioRecordingsTakeSmallBuffers) {
  Bytes radio(40000, 0x55);
  const std::string mark = "ZELRadioAnalog";
  std::copy(mark.begin(), mark.end(), radio.begin());
  const fs::path file = dir.path() / "radio.mpg";
  write_bytes(file, radio);
  Graph g;
  ASSERT_EQ(g.load(file), S_OK);
  ASSERT_EQ(g.connect(), S_OK);
  EXPECT_EQ(g.reader->pin()->agreed().cBuffers, 3);
  EXPECT_EQ(g.reader->pin()->agreed().cbBuffer, 16384);
  EXPECT_EQ(g.reader->GetStreamKind(), 5);
}

// Runs once forward at 8 and once backward at -8, each on a fresh graph.
TEST_F(ReaderFilterTest, PlaysAtEightTimesBothWays) {
  for (const double rate : {8.0, -8.0}) {
    Graph g;
    ASSERT_EQ(g.load(split(recordings().normal())), S_OK);
    ASSERT_EQ(g.connect(), S_OK);
    IMediaSeeking* seeking = g.seeking();
    ASSERT_NE(seeking, nullptr);
    if (rate > 0) {
      // The forward rate is set before running, so play starts from the beginning.
      ASSERT_EQ(seeking->SetRate(rate), S_OK);
      g.run();
    } else {
      // The first fill opens the recording afresh: backward play starts from a seek made
      // once the stream has begun.
      g.sink->Pause();
      g.reader->Pause();
      // The sink holding a sample shows the stream has begun while paused; only then are the rate
      // and seek applied.
      ASSERT_TRUE(qbx::testkit::wait_until([&] { return g.sink->HaveCurrentSample() != FALSE; }, 20s));
      ASSERT_EQ(seeking->SetRate(rate), S_OK);
      LONGLONG end = 0;
      ASSERT_EQ(seeking->GetDuration(&end), S_OK);
      // Seeking to the duration puts backward play at the end of the recording.
      ASSERT_EQ(seeking->SetPositions(&end, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
      g.sink->Run(0);
      g.reader->Run(0);
    }
    // Released before waiting; g still holds its own reference to the reader.
    seeking->Release();
    ASSERT_TRUE(qbx::testkit::wait_until([&] { return g.aborted(); }, 20s));
    const auto samples = g.sink->samples();
    ASSERT_GE(samples.size(), 2u) << rate;
    // In both directions every sample is flagged as a discontinuity and begins with the pack start
    // code 00 00 01 BA.
    for (const auto& s : samples) {
      EXPECT_TRUE(s.discontinuity);
      ASSERT_GE(s.bytes.size(), 4u);
      EXPECT_EQ(Bytes(s.bytes.begin(), s.bytes.begin() + 4), (Bytes{0, 0, 1, 0xBA}));
    }
    // Forward play ends with the stream-end event. Backward play reaches the start and posts the
    // stream-start event.
    EXPECT_TRUE(g.graph.has(rate > 0 ? kEvStreamEnd : kEvStreamStart));
  }
}

TEST_F(ReaderFilterTest, PullReadsAcrossParts) {
  Graph g;
  ASSERT_EQ(g.load(split(recordings().normal())), S_OK);
  IAsyncReader* pull = nullptr;
  ASSERT_EQ(g.reader->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&pull)), S_OK);
  // Asking the pin for IAsyncReader puts it in pull mode.
  EXPECT_TRUE(g.reader->pin()->pull_mode());
  const Bytes whole = read_bytes(recordings().normal());
  LONGLONG total = 0, available = 0;
  // Both lengths equal the whole unsplit size, so the parts count as one stream.
  ASSERT_EQ(pull->Length(&total, &available), S_OK);
  EXPECT_EQ(total, static_cast<LONGLONG>(whole.size()));
  EXPECT_EQ(available, total);
  Bytes got(300000);
  // Bytes 900000..1199999 straddle the first cut at 1000001.
  ASSERT_EQ(pull->SyncRead(900000, 300000, got.data()), S_OK);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 900000));
  // Reading 11 bytes from total-10 runs one byte past the end, and the whole read fails.
  EXPECT_EQ(pull->SyncRead(total - 10, 11, got.data()), E_FAIL);

  ALLOCATOR_PROPERTIES props{2, 65536, 0, 0};
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(pull->RequestAllocator(nullptr, &props, &alloc), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, stop = 1000LL * 10000000;  // asks for more than the sample holds
  sample->SetTime(&start, &stop);
  // Sample times are byte offsets times 10000000. A start of 0 and a stop of 1000 s ask for bytes
  // 0..999, so 1000 bytes come back.
  ASSERT_EQ(pull->SyncReadAligned(sample), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 1000);
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  EXPECT_TRUE(std::equal(p, p + 1000, whole.begin()));
  // A stop of 100000 asks for 100000 bytes, more than the 65536-byte buffer, so the read is
  // trimmed to the buffer.
  stop = 100000LL * 10000000;
  sample->SetTime(&start, &stop);
  ASSERT_EQ(pull->SyncReadAligned(sample), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 65536);
  sample->Release();
  alloc->Decommit();
  alloc->Release();
  pull->Release();
}

// The index file indexed.img beside indexed.mpg reports 8000000 bytes written at 750000 bytes per
// second.
TEST_F(ReaderFilterTest, SeekingByTimeAndTheDuration) {
  Graph g;
  const fs::path main = dir.path() / "indexed.mpg";
  // Only 100000 bytes exist on disk: a pack header, then 0x55 fill.
  Bytes file = pack_header();
  file.resize(100000, 0x55);
  write_bytes(main, file);
  index_format::Header h;
  h.bytes_written = 8000000;
  h.byte_rate = 750000;
  h.write_counter = 1;
  write_index(dir.path() / "indexed.img", h);
  ASSERT_EQ(g.load(main), S_OK);
  ASSERT_EQ(g.connect(), S_OK);
  IMediaSeeking* seeking = g.seeking();
  ASSERT_NE(seeking, nullptr);
  // 10 seconds at 750000 bytes per second is 7500000 bytes; the engine lands one byte short, at
  // 7499999.
  LONGLONG at = 10 * 10000000LL;
  ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(g.reader->engine().position(), 7499999);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);  // the open-ended length
  // The duration comes from kOpenEndedLength at the header's byte rate, not from the 8000000 bytes
  // written.
  EXPECT_EQ(duration, static_cast<LONGLONG>(kOpenEndedLength * 10000000.0 / 750000));
  LONGLONG current = -1;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);  // remembered while not running
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  seeking->Release();
  // Seeking by kilobytes needs a connected pin.
  EXPECT_EQ(g.reader->SeekKB(10), S_OK);
  // 10 KB is 10 × 1024 = 10240 bytes.
  EXPECT_EQ(g.reader->engine().position(), 10240);
}

TEST_F(ReaderFilterTest, PropertiesThroughTheInterface) {
  Graph g;
  ASSERT_EQ(g.load(split(recordings().normal())), S_OK);
  IKsPropertySet* props = nullptr;
  ASSERT_EQ(g.reader->NonDelegatingQueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), S_OK);
  std::int64_t total = 0;
  DWORD returned = 0;
  // Property 7 of set GUID_NULL fills 8 bytes with the total length of all parts, which equals the
  // unsplit file's size. Any other set fails.
  EXPECT_EQ(props->Get(GUID_NULL, 7, &total, 8, nullptr, 0, &returned), S_OK);
  EXPECT_EQ(total, static_cast<std::int64_t>(fs::file_size(recordings().normal())));
  EXPECT_EQ(props->Get(IID_IUnknown, 7, &total, 8, nullptr, 0, &returned), E_FAIL);
  DWORD support = 9;
  // Property 5 supports get only, property 6 reports no support, and any other set fails.
  EXPECT_EQ(props->QuerySupported(GUID_NULL, 5, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);
  EXPECT_EQ(props->QuerySupported(GUID_NULL, 6, &support), S_OK);
  EXPECT_EQ(support, 0u);
  EXPECT_EQ(props->QuerySupported(IID_IUnknown, 5, &support), E_FAIL);
  props->Release();
  CAUUID pages{};
  // The filter offers one property page. The caller frees the array with CoTaskMemFree.
  ASSERT_EQ(g.reader->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_FileReaderPage);
  CoTaskMemFree(pages.pElems);
}

TEST_F(ReaderFilterTest, ASavedGraphReopensTheFile) {
  const fs::path main = split(recordings().normal());
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  {
    Graph g;
    ASSERT_EQ(g.load(main), S_OK);
    ULARGE_INTEGER max{};
    // GetSizeMax gives 1076 bytes, and the saved stream is exactly that long. The filter reports
    // itself clean before saving.
    ASSERT_EQ(g.reader->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 1076u);
    EXPECT_EQ(g.reader->IsDirty(), S_FALSE);
    ASSERT_EQ(g.reader->Save(stream, TRUE), S_OK);
  }
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 1076u);
  LARGE_INTEGER zero{};
  // Save leaves the stream at its end, so it is rewound before Load.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  Graph g;
  ASSERT_EQ(g.reader->Load(stream), S_OK);
  char16_t name[260];
  ASSERT_EQ(g.reader->GetFileName(name), S_OK);
  EXPECT_EQ(std::u16string(name), utf8_to_utf16(main.string()));
  // After Load, the fresh reader is reading the same main file, with stream kind 2.
  EXPECT_EQ(g.reader->IsReading(), 1);
  EXPECT_EQ(g.reader->GetStreamKind(), 2);
  stream->Release();
}

// A page site that lives on the stack: reference counts are fixed numbers and no interfaces are
// offered. Status flags are ORed into changes for the test to inspect.
class Site final : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    changes |= flags;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  DWORD changes = 0;
};

// Returns the control's text, up to 259 characters.
std::string text_of(HWND dialog, int id) {
  char buf[260] = {};
  GetDlgItemText(dialog, id, buf, sizeof buf);
  return buf;
}

// Drives the reader's property page directly: messages go in through Deliver, and the file chooser
// is replaced by a lambda.
TEST_F(ReaderFilterTest, ThePageShowsAndLoads) {
  Graph g;
  const fs::path main = split(recordings().normal());
  ASSERT_EQ(g.load(main), S_OK);
  HRESULT hr = S_OK;
  auto* page = static_cast<FileReaderPage*>(FileReaderPage::CreateInstance(nullptr, &hr));
  page->NonDelegatingAddRef();
  Site site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  IUnknown* object = static_cast<IBaseFilter*>(g.reader);
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  // Activate builds the dialog from the reader's state: file name, read checkbox, size in whole
  // MiB, a 500 ms timer and a clean page.
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  HWND dialog = page->Dialog();
  EXPECT_EQ(page->Title(), "Reader");
  EXPECT_EQ(text_of(dialog, kIdFileName), main.string());
  EXPECT_EQ(IsDlgButtonChecked(dialog, kIdRead), BST_CHECKED);
  EXPECT_EQ(text_of(dialog, kIdFileSize), std::to_string(fs::file_size(recordings().normal()) / kMiB));
  EXPECT_EQ(page->timer_ms(), 500u);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  // Browse: headless it is cancelled; a chooser's name goes into the edit box.
  page->Deliver(WM_COMMAND, BN_CLICKED << 16 | kIdBrowse, 0);
  // Without a chooser the click changes nothing.
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  Bytes other = pack_header();
  // Exactly 3 MiB, so the page later shows 3.
  other.resize(3 * kMiB, 0x55);
  const fs::path other_file = dir.path() / "other.mpg";
  write_bytes(other_file, other);
  std::string filters;
  // The chooser records the filter string it was given and answers with other_file.
  page->SetChooser([&](const std::string& f) -> std::optional<std::string> {
    filters = f;
    return other_file.string();
  });
  page->Deliver(WM_COMMAND, BN_CLICKED << 16 | kIdBrowse, 0);
  // The filter string holds embedded NULs, so the check builds a 19-character string that includes
  // the NUL after "MPEG Files (*.mpg)".
  EXPECT_EQ(filters.substr(0, 19), std::string("MPEG Files (*.mpg)\0", 19));
  EXPECT_EQ(text_of(dialog, kIdFileName), other_file.string());
  // The new name marks the page dirty and reports PROPPAGESTATUS_DIRTY to the site.
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_TRUE(site.changes & PROPPAGESTATUS_DIRTY);
  // Apply loads the chosen file into the reader's engine and clears dirty; the size field then
  // shows 3.
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(text_of(dialog, kIdFileSize), "3");
  EXPECT_EQ(g.reader->engine().main_name(), other_file.string());

  // Typing the same name is no change.
  page->Deliver(WM_COMMAND, EN_CHANGE << 16 | kIdFileName, 0);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // The timer refreshes size and position.
  g.reader->LoadFile(utf8_to_utf16(main.string()).c_str());
  // Timer id 1 refreshes the size from the reloaded main file and shows position 0.
  page->Deliver(kWmTimer, 1, 0);
  EXPECT_EQ(text_of(dialog, kIdFileSize), std::to_string(fs::file_size(recordings().normal()) / kMiB));
  EXPECT_EQ(text_of(dialog, kIdPosition), "0");

  // Tears down in reverse order: deactivate, then detach the objects. A second detach returns
  // E_UNEXPECTED.
  ASSERT_EQ(page->Deactivate(), S_OK);
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
  page->SetPageSite(nullptr);
  page->NonDelegatingRelease();
}

}  // namespace
}  // namespace zelfread::test
