// The filters installed beside the transcoder, in graphs of the graph server.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "outside/codecs/include/qbx_codecs.h"
#include "platform/com/runtime.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "platform/sys/process.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"

namespace qbx::codecs {
namespace {

using namespace std::chrono_literals;

// Set once by SetUpTestSuite to the suite's temporary folder, which holds the clip and the
// registry.
std::string work_dir;

// Runs the registration tool silently on one server, passing stderr through, and requires the wait
// to report Signaled within 30 s with exit code 0.
void register_server(const char* path) {
  sys::SpawnOptions o;
  o.program = QBXREGSVR_PATH;
  o.args = {"/s", path};
  o.inherit = {{2, 2}};
  auto p = sys::Process::spawn(o);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->wait(30000), sys::WaitResult::Signaled);
  ASSERT_EQ(p->exit_code(), 0);
}

// out starts as null, so an unsupported interface yields null; the HRESULT itself is not checked.
template <class I>
I* query(IUnknown* u, REFIID iid) {
  I* out = nullptr;
  u->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

// Returns the first pin of the given direction, with its reference kept for the caller, or null
// when there is none.
IPin* first_pin(IBaseFilter* f, PIN_DIRECTION dir) {
  IEnumPins* pins = nullptr;
  f->EnumPins(&pins);
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) break;
    // Pins of the other direction are released at once, so only the returned pin keeps a
    // reference.
    p->Release();
    p = nullptr;
  }
  pins->Release();
  return p;
}

// Shared between the test thread and the grabber's callbacks, hence the atomics and the mutex
// around thread.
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
  // n is the count before this call, so with fail_odd the 2nd, 4th and later even-numbered samples
  // fail: of 50 samples, 25 fail.
  int n = c->samples++;
  // Only samples with valid times and a stop after the start count as timed.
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
  static void SetUpTestSuite() {
    // A function-local static keeps the folder for the whole run of the suite.
    static testkit::TempDir dir;
    work_dir = dir.str();
    ::setenv("QBX_REGISTRY", (work_dir + "/registry").c_str(), 1);
    register_server(GRAPH_SERVER_PATH);
    register_server(CODECS_SERVER_PATH);
    // Two seconds at 25 frames per second make the 50 video frames that the grabber test counts.
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                                     "mpeg4", "-vtag", "DX50", work_dir + "/clip.avi"}));
  }
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    control_ = query<IMediaControl>(graph_, IID_IMediaControl);
    events_ = query<IMediaEventEx>(graph_, IID_IMediaEventEx);
  }
  void TearDown() override {
    // The graph is stopped before the filters are released, so nothing streams while the
    // references drop.
    control_->Stop();
    for (IBaseFilter* f : held_) f->Release();
    events_->Release();
    control_->Release();
    graph_->Release();
  }
  // Keeps a reference in held_, which TearDown releases; a null filter is not added to the graph.
  IBaseFilter* add(REFCLSID clsid, const char16_t* name) {
    IBaseFilter* f = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
              S_OK);
    if (!f) return nullptr;
    held_.push_back(f);
    EXPECT_EQ(graph_->AddFilter(f, name), S_OK);
    return f;
  }
  // Connects one filter's first output pin to the other's first input pin; a missing pin gives
  // E_POINTER without calling the graph.
  HRESULT connect(IBaseFilter* from, IBaseFilter* to) {
    IPin* out = first_pin(from, PINDIR_OUTPUT);
    IPin* in = first_pin(to, PINDIR_INPUT);
    HRESULT hr = out && in ? graph_->Connect(out, in) : E_POINTER;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
  }
  // Collects event codes until none arrives within timeout_ms, freeing each event's parameters.
  std::vector<LONG> drain(LONG timeout_ms) {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    while (events_->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
      codes.push_back(code);
      events_->FreeEventParams(code, p1, p2);
    }
    return codes;
  }

  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  std::vector<IBaseFilter*> held_;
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

  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(cb->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);
  // Audio only: the splitter's video cannot reach it, not even through a decoder.
  mt.majortype = MEDIATYPE_Audio;
  cb->SetAcceptedMediaType(&mt);
  EXPECT_TRUE(FAILED(connect(splitter, grabber)));
  // Video RGB32: the graph puts a decoder in between.
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB32;
  cb->SetAcceptedMediaType(&mt);
  ASSERT_EQ(connect(splitter, grabber), S_OK);
  ASSERT_EQ(connect(grabber, renderer), S_OK);
  AM_MEDIA_TYPE got{};
  ASSERT_EQ(cb->GetConnectedMediaType(&got), S_OK);
  EXPECT_EQ(got.subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(got.formattype, FORMAT_VideoInfo);
  // The caller owns the format block, so it is freed here.
  FreeMediaType(got);

  Calls calls;
  calls.fail_odd = true;  // a failing callback drops its sample and nothing more
  cb->SetSampleCallback(on_sample, &calls);
  cb->SetEndOfStreamCallback(on_end, &calls);
  IMediaFilter* mf = query<IMediaFilter>(graph_, IID_IMediaFilter);
  // With no reference clock the samples are not held back by time, so the two-second clip can
  // finish well within the wait.
  mf->SetSyncSource(nullptr);
  mf->Release();
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // All 50 samples reach the callback although half of them fail, so a failing callback does not
  // stop the stream.
  EXPECT_EQ(calls.samples, 50);
  EXPECT_EQ(calls.timed, 50);
  EXPECT_EQ(calls.ends, 1);
  // Cleared before calls goes out of scope, so the grabber keeps no pointer to it.
  cb->SetSampleCallback(nullptr, nullptr);
  cb->Release();
}

// A sample of n bytes from an allocator of the test's own.
struct OwnSamples {
  IMemAllocator* allocator = nullptr;
  OwnSamples() {
    CreateMemoryAllocator(&allocator);
    // Four buffers of 64 bytes with alignment 1 and no prefix; committing makes GetBuffer hand out
    // samples.
    ALLOCATOR_PROPERTIES want{4, 64, 1, 0}, got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
  }
  ~OwnSamples() {
    allocator->Decommit();
    allocator->Release();
  }
  IMediaSample* get(REFERENCE_TIME at) {
    IMediaSample* s = nullptr;
    allocator->GetBuffer(&s, nullptr, nullptr, 0);
    // Each sample lasts one 100 ns unit, so its stop is after its start.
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
    // Each source answers only its own control IID, so asking for the other one gives null.
    EXPECT_EQ(query<IPushPinControl>(out, k.major == MEDIATYPE_Video ? IID_IAudioPushPin : IID_IVideoPushPin),
              nullptr);
    auto* push = query<IPushPinControl>(out, k.control);
    ASSERT_NE(push, nullptr);
    CMediaType mt(&k.major);
    mt.SetSubtype(&GUID_NULL);
    ASSERT_EQ(push->SetMediaType(&mt), S_OK);
    IBaseFilter* grabber = add(CLSID_QbxSampleGrabber, u"Grabber");
    IBaseFilter* renderer = add(CLSID_EncoderNullRenderer, u"Null Renderer");
    ASSERT_EQ(connect(source, grabber), S_OK);
    ASSERT_EQ(connect(grabber, renderer), S_OK);
    // Once the pin is connected, its type can no longer be changed.
    EXPECT_EQ(push->SetMediaType(&mt), VFW_E_ALREADY_CONNECTED);
    auto* cb = query<IGrabberCallbacks>(grabber, IID_IGrabberCallbacks);
    Calls calls;
    cb->SetSampleCallback(on_sample, &calls);

    OwnSamples samples;
    // Two runs check that a stop signalled in one run no longer refuses samples in the next.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(control_->Run(), S_OK);
      // Far in the future: the null renderer does not wait for the clock.
      for (int i = 0; i < 3; ++i) {
        // 3600 seconds in 100 ns units is 36,000,000,000.
        IMediaSample* s = samples.get(REFERENCE_TIME(3600) * 10000000);
        EXPECT_EQ(push->Deliver(s, 10), S_OK);
        // Deliver sets the actual length before sending, here 10 of the 64 bytes.
        EXPECT_EQ(s->GetActualDataLength(), 10);
        s->Release();
      }
      {
        std::lock_guard lock(calls.mutex);
        // The callback ran on this thread, so Deliver sends the sample before it returns.
        EXPECT_EQ(calls.thread, std::this_thread::get_id());
      }
      EXPECT_EQ(push->SignalStop(), S_OK);
      // A second stop still succeeds, and the drain below checks that it sends no second end.
      EXPECT_EQ(push->SignalStop(), S_OK);
      IMediaSample* s = samples.get(0);
      EXPECT_EQ(push->Deliver(s, 10), VFW_E_SAMPLE_REJECTED_EOS);
      // Refused whatever the length, even one larger than the 64-byte buffer.
      EXPECT_EQ(push->Deliver(s, 1000), VFW_E_SAMPLE_REJECTED_EOS);
      s->Release();
      LONG code = 0;
      EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
      // Any further event within 100 ms would mean a second end or completion.
      EXPECT_TRUE(drain(100).empty());  // one end, one completion
      ASSERT_EQ(control_->Stop(), S_OK);
    }
    // Three samples per run over two runs.
    EXPECT_EQ(calls.samples, 6);
    cb->SetSampleCallback(nullptr, nullptr);
    cb->Release();
    push->Release();
    out->Release();
    // Removing the filters leaves an empty graph for the next source; held_ keeps them until
    // TearDown.
    for (IBaseFilter* f : {source, grabber, renderer}) graph_->RemoveFilter(f);
  }
}

}  // namespace
}  // namespace qbx::codecs
