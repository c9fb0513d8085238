// The radio source against testkit/radio_server.py, alone and in a graph with the sample
// grabber; every class made through a test registry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <mutex>
#include <thread>

#include "iradiosource.h"
#include "qbx_codecs.h"
#include "platform/base/text.h"
#include "platform/dshow/dshow.h"
#include "testkit/command.h"
#include "testkit/media_tools.h"
#include "testkit/radio_server.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "testkit/scoped_env.h"
#include "testkit/wait.h"

// SUCCEEDED counts S_FALSE too, so these pass on any success code; exact results are checked with
// EXPECT_EQ.
#define ASSERT_OK(x) ASSERT_TRUE(SUCCEEDED(x))
#define EXPECT_OK(x) EXPECT_TRUE(SUCCEEDED(x))

namespace {

using namespace std::chrono_literals;
using qbx::com::ComPtr;
using Clock = std::chrono::steady_clock;

// What reached the grabber, in order.
struct Received {
  // Guards every field, since the grabber's callbacks and the test's reads may run on different
  // threads.
  std::mutex mutex;
  std::string bytes;
  // Samples that arrived after on_end; the tests expect 0.
  int samples_after_end = 0;
  bool ended = false;
  Clock::time_point last_sample, end;

  // Appends only GetActualDataLength bytes, so bytes is the stream exactly as delivered;
  // last_sample feeds the silence measure.
  static HRESULT on_sample(IMediaSample* s, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* ctx) {
    auto* r = static_cast<Received*>(ctx);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::lock_guard lock(r->mutex);
    if (r->ended) ++r->samples_after_end;
    r->bytes.append(reinterpret_cast<char*>(p), std::size_t(s->GetActualDataLength()));
    r->last_sample = Clock::now();
    return S_OK;
  }
  // end minus last_sample gives the silence before end-of-stream.
  static HRESULT on_end(void* ctx) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    r->ended = true;
    r->end = Clock::now();
    return S_OK;
  }
  // True once on_end has run within the limit; each poll takes the lock.
  bool wait_end(std::chrono::seconds limit) {
    return qbx::testkit::wait_until(
        [&] {
          std::lock_guard lock(mutex);
          return ended;
        },
        limit);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
};

// The first pin of the given direction, or an empty pointer when there is none or the enumeration
// fails.
ComPtr<IPin> first_pin(IBaseFilter* f, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> e;
  ComPtr<IPin> p;
  if (FAILED(f->EnumPins(e.put()))) return {};
  ULONG n = 0;
  while (e->Next(1, p.put(), &n) == S_OK && n == 1) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) return p;
  }
  return {};
}

class RadioSource : public ::testing::Test {
 protected:
  // The variables are set first, so the registering below already runs with them. The 8-second 440
  // Hz tone encoded there is the file the radio server serves.
  static void SetUpTestSuite() {
    dir_ = new qbx::testkit::TempDir;
    // A list, so each ScopedEnv stays in place as more are added.
    env_ = new std::list<qbx::testkit::ScopedEnv>;
    env_->emplace_back("QBX_REGISTRY", dir_->str() + "/registry");
    env_->emplace_back("QBX_DEBUG_LOG", dir_->str() + "/debug.log");
    for (const char* server : {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, CODECS_SERVER_PATH, RADIO_SOURCE_PATH})
      ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", server}).code, 0) << server;
    media_ = dir_->str() + "/tone.mp3";
    ASSERT_TRUE(qbx::testkit::run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "libmp3lame", "-b:a", "96k", media_}));
    server_ = new qbx::testkit::RadioServer(media_, dir_->str());
    ASSERT_TRUE(server_->started());
  }
  // Deleted in the reverse order of creation: the server, then the environment put back, then the
  // directory.
  static void TearDownTestSuite() {
    delete server_;
    delete env_;
    delete dir_;
  }

  // Each test gets a fresh source and its IFileSourceFilter.
  void SetUp() override {
    ASSERT_OK(CoCreateInstance(CLSID_QbxRadioSource, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IBaseFilter, source_.put_void()));
    ASSERT_OK(source_.query(IID_IFileSourceFilter, file_));
  }

  // No type is passed, so only the link changes.
  HRESULT load(const std::string& link) {
    return file_->Load(qbx::base::utf8_to_utf16(link).c_str(), nullptr);
  }

  // The source into the grabber, run; the grabber reports to `got`.
  void build_and_run(Received* got) {
    ASSERT_OK(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                              graph_.put_void()));
    ASSERT_OK(CoCreateInstance(qbx::codecs::CLSID_QbxSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IBaseFilter, grabber_.put_void()));
    ComPtr<qbx::codecs::IGrabberCallbacks> cb;
    ASSERT_OK(grabber_.query(qbx::codecs::IID_IGrabberCallbacks, cb));
    cb->SetSampleCallback(&Received::on_sample, got);
    cb->SetEndOfStreamCallback(&Received::on_end, got);
    ASSERT_OK(graph_->AddFilter(source_.get(), u"Qbx Radio Source"));
    ASSERT_OK(graph_->AddFilter(grabber_.get(), u"Encoder Grabber"));
    // No media type is given, so the type is left to the pins, starting from the one the source
    // offers.
    ASSERT_OK(
        graph_->ConnectDirect(first_pin(source_.get(), PINDIR_OUTPUT).get(), first_pin(grabber_.get(), PINDIR_INPUT).get(), nullptr));
    ASSERT_OK(graph_.query(IID_IMediaControl, control_));
    // Run must give S_OK exactly; S_FALSE would mean the graph has not yet finished going to
    // running.
    ASSERT_EQ(control_->Run(), S_OK);
  }

  // Stopped before the filters are removed. Each member may be null, as not every test builds a
  // graph.
  void TearDown() override {
    if (control_) control_->Stop();
    control_.reset();
    if (graph_) {
      graph_->RemoveFilter(source_.get());
      graph_->RemoveFilter(grabber_.get());
    }
    grabber_.reset();
    graph_.reset();
    file_.reset();
    source_.reset();
  }

  static inline qbx::testkit::TempDir* dir_;
  static inline std::list<qbx::testkit::ScopedEnv>* env_;  // put back before dir_ goes
  static inline std::string media_;
  static inline qbx::testkit::RadioServer* server_;
  ComPtr<IBaseFilter> source_;
  ComPtr<IFileSourceFilter> file_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> grabber_;
  ComPtr<IMediaControl> control_;
};

TEST_F(RadioSource, OnePinOutOfTheDefaultTypeThatLoadRetypes) {
  EXPECT_EQ(file_->GetCurFile(nullptr, nullptr), E_NOTIMPL);
  ComPtr<IPin> pin = first_pin(source_.get(), PINDIR_OUTPUT);
  ASSERT_TRUE(pin);
  PIN_INFO info{};
  ASSERT_OK(pin->QueryPinInfo(&info));
  // QueryPinInfo adds a reference to the filter, released here.
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(std::u16string(info.achName), u"Out");
  // The pin's first offered type, or an empty type when it offers none.
  auto type_of = [&] {
    ComPtr<IEnumMediaTypes> e;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG n = 0;
    CMediaType out;
    if (SUCCEEDED(pin->EnumMediaTypes(e.put())) && e->Next(1, &mt, &n) == S_OK) {
      out = *mt;
      DeleteMediaType(mt);
    }
    return out;
  };
  CMediaType t = type_of();
  EXPECT_EQ(*t.Type(), MEDIATYPE_Stream);
  EXPECT_EQ(*t.Subtype(), MEDIASUBTYPE_MPEG1Audio);
  EXPECT_TRUE(t.IsFixedSize());
  EXPECT_EQ(t.GetSampleSize(), 1u);
  EXPECT_TRUE(t.IsTemporalCompressed());

  // With neither a name nor a type, Load changes nothing and succeeds.
  EXPECT_EQ(file_->Load(nullptr, nullptr), S_OK);
  EXPECT_EQ(file_->Load(radio_source_close_link(), nullptr), S_OK);  // nothing open yet
  EXPECT_EQ(*type_of().Type(), MEDIATYPE_Stream);
  CMediaType audio(&MEDIATYPE_Audio);
  // A type alone retypes the pin and opens nothing.
  EXPECT_EQ(file_->Load(nullptr, &audio), S_OK);
  EXPECT_EQ(*type_of().Type(), MEDIATYPE_Audio);

  ComPtr<IAsyncReader> reader;
  ASSERT_OK(pin.query(IID_IAsyncReader, reader));
  LONGLONG total = 0, available = 0;
  // Length needs no link: the figures are fixed.
  EXPECT_EQ(reader->Length(&total, &available), VFW_S_ESTIMATED);
  EXPECT_EQ(total, 65535);
  EXPECT_EQ(available, 32767);
  BYTE buf[16];
  EXPECT_EQ(reader->SyncRead(0, 16, buf), E_INVALIDARG);  // no link
}

TEST_F(RadioSource, LinksThatAreRefused) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string link;
    bool reaches_server;
  };
  const Case cases[] = {
      {"mms://" + host + "/stream", false},
      {"ftp://" + host + "/stream", false},
      {"http://" + host + "/stream?" + std::string(260 - 15 - host.size(), 'q'), false},  // 260 bytes
      {server_->url("/404"), true},
      {server_->url("/500"), true},
      {server_->url("/junk"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::size_t before = server_->log().size();
    EXPECT_EQ(load(c.link), E_INVALIDARG);
    // The server's log grows only when a request reached it.
    EXPECT_EQ(server_->log().size() > before, c.reaches_server);
  }
  // Just short enough to be taken: 259 bytes.
  EXPECT_EQ(load("http://" + host + "/stream?" + std::string(259 - 15 - host.size(), 'q')), S_OK);
}

TEST_F(RadioSource, CapitalSchemeSendsPathAndQueryWithTheAgent) {
  // The upper-case scheme passes the case-blind check. The log line holds the request line as
  // sent, HTTP/1.0 with path and query, then the agent.
  ASSERT_EQ(load("HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/stream?x=1"), S_OK);
  auto lines = server_->log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /stream?x=1 HTTP/1.0\tQbxRadioRenderer"), lines.end());
}

TEST_F(RadioSource, StreamsTheWholeBodyThenEnds) {
  const std::string media = qbx::testkit::read_file(media_);
  for (const char* path : {"/stream", "/icy"}) {
    SCOPED_TRACE(path);
    // The fixture's SetUp has already run once. Calling it again for each path, with TearDown at
    // the end, gives each path its own source and graph.
    SetUp();
    Received got;
    ASSERT_EQ(load(server_->url(path)), S_OK);
    build_and_run(&got);
    ASSERT_TRUE(got.wait_end(30s));
    // The body arrives byte for byte as the served file.
    EXPECT_EQ(got.bytes, media);
    // FillBuffer's S_FALSE stops the stream, so nothing follows end-of-stream.
    EXPECT_EQ(got.samples_after_end, 0);
    TearDown();
  }
}

TEST_F(RadioSource, StallEndsTheStreamAboutFiveSecondsLater) {
  Received got;
  ASSERT_EQ(load(server_->url("/stall")), S_OK);
  build_and_run(&got);
  ASSERT_TRUE(got.wait_end(30s));
  // A pause after the end, so a late sample would still be counted in samples_after_end.
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(got.mutex);
  // The stall link gives the first 65536 bytes of the file and then nothing.
  EXPECT_EQ(got.bytes, qbx::testkit::read_file(media_).substr(0, 65536));
  EXPECT_EQ(got.samples_after_end, 0);
  const auto silence = got.end - got.last_sample;
  // fill's 49 pauses of 100 ms make about 4.9 s, so the silence lies above 4 s; the upper bound
  // leaves room for slow reads.
  EXPECT_GT(silence, 4s);
  EXPECT_LT(silence, 15s);
}

TEST_F(RadioSource, StopEndsTheWaitForData) {
  Received got;
  ASSERT_EQ(load(server_->url("/stall")), S_OK);
  build_and_run(&got);
  // Waits until the stalled stream has sent all it will, so the pin is then in fill's pauses.
  qbx::testkit::wait_until([&] { return got.size() >= 65536; }, 10s);
  ASSERT_EQ(got.size(), 65536u);
  const auto t0 = Clock::now();
  EXPECT_OK(control_->Stop());
  // Inactive sets stopping_, which ends the pauses at once instead of after about 4.9 s.
  EXPECT_LT(Clock::now() - t0, 4s);  // not the 5 s of silence
}

TEST_F(RadioSource, LoadsAndCloseLeaveNoConnectionOpen) {
  // sockets and closed are baselines taken before this test opens any link.
  const int sockets = qbx::testkit::socket_count(::getpid());
  const auto log = server_->log();
  const int closed = int(std::count(log.begin(), log.end(), "CLOSED"));
  ASSERT_EQ(load(server_->url("/stall")), S_OK);
  ASSERT_EQ(load(server_->url("/stall")), S_OK);
  ASSERT_EQ(file_->Load(radio_source_close_link(), nullptr), S_OK);
  // Two closes are expected: the second load drops the first link and the close drops the second.
  EXPECT_TRUE(server_->wait_for_lines("CLOSED", closed + 2, 5000));
  EXPECT_EQ(qbx::testkit::socket_count(::getpid()), sockets);
}

TEST_F(RadioSource, SyncReadSaysWhenItGotLess) {
  ASSERT_EQ(load(server_->url("/close?n=100")), S_OK);
  ComPtr<IPin> pin = first_pin(source_.get(), PINDIR_OUTPUT);
  ComPtr<IAsyncReader> reader;
  ASSERT_OK(pin.query(IID_IAsyncReader, reader));
  // The transfer takes the bytes in on its own thread: one byte at a time, each read gets
  // what it asked for, until the 100 are in.
  std::string got;
  ASSERT_TRUE(qbx::testkit::wait_until(
      [&] {
        // SyncRead returns S_OK only when it got the one byte asked for. S_FALSE ends this poll
        // with nothing added, and wait_until calls it again.
        for (BYTE b; got.size() < 100 && reader->SyncRead(0, 1, &b) == S_OK;) got += char(b);
        return got.size() == 100;
      },
      10s));
  EXPECT_EQ(got, qbx::testkit::read_file(media_).substr(0, 100));
  BYTE buf[4096];
  // The link is past its 100 bytes, so fewer than asked come back and SyncRead returns S_FALSE.
  EXPECT_EQ(reader->SyncRead(0, sizeof buf, buf), S_FALSE);  // nothing is left
  // A zero length is refused by ReadStreamBytes before any read.
  EXPECT_EQ(reader->SyncRead(0, 0, buf), E_INVALIDARG);
}

}  // namespace
