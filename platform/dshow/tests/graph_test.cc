/*
 * These tests check the filter graph manager's own behaviour, using a test push source and a test
 * sink that every test starts with. They cover choosing and removing the clock, pausing until the
 * renderer holds a sample, removing filters and making names unique, positions and new segments
 * across stop and seek, and a single completion for several renderers. They also cover repeated
 * state changes without leaks, intelligent connect through a filter in the graph or a registered
 * one, and the filter mapper's search. The test server is registered once per suite, so its
 * converter is visible to the mapper and to Connect.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/dshow/tests/test_filters.h"
#include "testkit/graph_harness.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::dshow::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the filter with one reference for the caller.
template <class T>
T* make() {
  HRESULT hr = S_OK;
  T* f = new T(&hr);
  f->AddRef();
  return f;
}

class GraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testkit::TempDir dir;
    // Includes the test server, so Test Converter is registered for the mapper and intelligent
    // connect.
    ASSERT_EQ(testkit::register_com_servers(dir.str(), QBXREGSVR_PATH, {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, TEST_SERVER_PATH}), "");
  }
  void SetUp() override {
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    graph_ = harness_->graph();
    control_ = harness_->control();
    seeking_ = harness_->seeking();
    events_ = harness_->events();
    source_ = make<TestPushSource>();
    sink_ = make<TestSink>();
    ASSERT_EQ(harness_->add(source_, u"Source"), S_OK);
    ASSERT_EQ(harness_->add(sink_, u"Sink"), S_OK);
  }
  void TearDown() override { harness_.reset(); }
  // Direct connection with no media type given, so no filter is ever inserted between the two
  // pins.
  HRESULT connect() { return graph_->ConnectDirect(source_->pin(), sink_->GetPin(0), nullptr); }
  std::vector<LONG> drain(LONG timeout_ms) { return harness_->drain(timeout_ms); }

  std::optional<testkit::GraphHarness> harness_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  TestPushSource* source_ = nullptr;
  TestSink* sink_ = nullptr;
};

TEST_F(GraphTest, RunsToOneCompletion) {
  source_->pin()->frames = 10;
  ASSERT_EQ(connect(), S_OK);
  IReferenceClock* clock = nullptr;
  IMediaFilter* filter = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
  filter->GetSyncSource(&clock);
  // No clock is set before the first run.
  EXPECT_EQ(clock, nullptr);
  EXPECT_EQ(control_->Run(), S_OK);
  // The system clock was chosen at the first run.
  filter->GetSyncSource(&clock);
  EXPECT_NE(clock, nullptr);
  if (clock) clock->Release();
  filter->Release();
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // All 10 frames were rendered before the completion.
  EXPECT_EQ(sink_->rendered, 10);
  // The position is the stop position once every renderer has ended.
  LONGLONG pos = 0, stop = 0;
  EXPECT_EQ(seeking_->GetCurrentPosition(&pos), S_OK);
  EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
  // Once every renderer has ended, the current position equals the stop position.
  EXPECT_EQ(pos, stop);
  EXPECT_TRUE(drain(100).empty());
  EXPECT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphTest, RemovedClockStaysRemoved) {
  source_->pin()->frames = 5;
  ASSERT_EQ(connect(), S_OK);
  IMediaFilter* filter = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // A clock removed before the first run must not be replaced when Run is called.
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(control_->Run(), S_OK);
  // Set to a non-null value first, so the check proves GetSyncSource wrote nullptr instead of
  // leaving the pointer untouched.
  IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(1);
  filter->GetSyncSource(&clock);
  EXPECT_EQ(clock, nullptr);
  filter->Release();
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(sink_->rendered, 5);
}

// Pause may return S_FALSE while the transition is unfinished. GetState waits up to 5 s for the
// renderer to hold a sample, which it keeps without rendering.
TEST_F(GraphTest, PauseIsIntermediateUntilTheRendererHasASample) {
  ASSERT_EQ(connect(), S_OK);
  HRESULT hr = control_->Pause();
  EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_TRUE(sink_->HaveCurrentSample());
  EXPECT_EQ(sink_->rendered, 0);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_FALSE(sink_->HaveCurrentSample());
  // Stop drops the held sample and ends the source's streaming thread.
  EXPECT_FALSE(source_->pin()->ThreadExists());
}

TEST_F(GraphTest, RemovingAFilterDisconnectsIt) {
  ASSERT_EQ(connect(), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(sink_), S_OK);
  EXPECT_FALSE(source_->pin()->IsConnected());
  EXPECT_FALSE(sink_->GetPin(0)->IsConnected());
  IBaseFilter* found = nullptr;
  EXPECT_EQ(graph_->FindFilterByName(u"Sink", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph_->FindFilterByName(u"Source", &found), S_OK);
  found->Release();
  // Removing a filter no longer in the graph fails with VFW_E_NOT_FOUND.
  EXPECT_EQ(graph_->RemoveFilter(sink_), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, NamesAreMadeUnique) {
  TestSink* other = make<TestSink>();
  // The second "Sink" is renamed "Sink 0001", and the add reports VFW_S_DUPLICATE_NAME.
  EXPECT_EQ(graph_->AddFilter(other, u"Sink"), VFW_S_DUPLICATE_NAME);
  FILTER_INFO info{};
  other->QueryFilterInfo(&info);
  EXPECT_EQ(std::u16string(info.achName), u"Sink 0001");
  if (info.pGraph) info.pGraph->Release();
  IEnumFilters* list = nullptr;
  ASSERT_EQ(graph_->EnumFilters(&list), S_OK);
  IBaseFilter* f[4] = {};
  ULONG got = 0;
  // Asking for 4 filters when the graph has 3 gives S_FALSE with got set to 3.
  EXPECT_EQ(list->Next(4, f, &got), S_FALSE);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(f[0], other);  // the latest first
  for (ULONG i = 0; i < got; ++i) f[i]->Release();
  list->Release();
  EXPECT_EQ(graph_->RemoveFilter(other), S_OK);
  // Zero shows the graph gave up its reference on removal.
  EXPECT_EQ(other->Release(), 0u);
}

TEST_F(GraphTest, StopKeepsThePositionAndSeekingStartsANewSegment) {
  ASSERT_EQ(connect(), S_OK);
  EXPECT_EQ(control_->Run(), S_OK);
  EXPECT_TRUE(testkit::wait_until([&] { return sink_->rendered >= 5; }, 10s));
  LONGLONG pos = 0;
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(seeking_->GetCurrentPosition(&pos), S_OK);
  // After at least 5 frames the fifth one starts at 4 frame times, since the first starts at 0.
  EXPECT_GE(pos, 4 * kFrameTime);
  LONGLONG again = 0;
  seeking_->GetCurrentPosition(&again);
  EXPECT_EQ(again, pos);

  // Seek to 10 s while paused: a new segment whose sample times start again from 0.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  OAFilterState state;
  control_->GetState(5000, &state);
  int segments = source_->pin()->segments;
  // 10 * UNITS is 10 s.
  LONGLONG target = 10 * UNITS;
  EXPECT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // The source's thread starts the new segment after the seek has returned.
  EXPECT_TRUE(testkit::wait_until([&] { return source_->pin()->segments > segments; }, 10s));
  EXPECT_EQ(seeking_->GetCurrentPosition(&pos), S_OK);
  EXPECT_EQ(pos, target);
  // -1 marks no sample seen yet, so the wait below sees only a sample from the new segment.
  sink_->last_start = -1;
  EXPECT_EQ(control_->Run(), S_OK);
  EXPECT_TRUE(testkit::wait_until([&] { return sink_->last_start >= 0; }, 10s));
  EXPECT_LT(sink_->last_start.load(), 2 * UNITS);
  // The position moves on from the target with the stream time (and does not jump).
  EXPECT_TRUE(testkit::wait_until(
      [&] { return seeking_->GetCurrentPosition(&pos) == S_OK && pos >= target + 100 * 10000; }, 10s))
      << pos;
  EXPECT_LT(pos, target + 5 * UNITS);

  // Seeking while running restarts the stream time too.
  target = 2 * UNITS;
  EXPECT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(seeking_->GetCurrentPosition(&pos), S_OK);
  EXPECT_GE(pos, target);
  EXPECT_LT(pos, target + UNITS);
  DWORD caps = 0;
  EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanGetDuration);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
  // The source's stream lasts 1000 frame times.
  EXPECT_EQ(duration, kFrameTime * 1000);
}

// Two independent chains of 3 and 12 frames must produce exactly one EC_COMPLETE, after the longer
// one ends.
TEST_F(GraphTest, OneCompletionAfterTheLastRenderer) {
  TestPushSource* source2 = make<TestPushSource>();
  TestSink* sink2 = make<TestSink>();
  ASSERT_EQ(graph_->AddFilter(source2, u"Source 2"), S_OK);
  ASSERT_EQ(graph_->AddFilter(sink2, u"Sink 2"), S_OK);
  source_->pin()->frames = 3;
  source2->pin()->frames = 12;
  ASSERT_EQ(connect(), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source2->pin(), sink2->GetPin(0), nullptr), S_OK);
  EXPECT_EQ(control_->Run(), S_OK);
  EXPECT_TRUE(testkit::wait_until([&] { return sink2->rendered == 12; }, 10s));
  // The completion follows the last renderer's end; a second one would come right after it.
  auto codes = harness_->drain(10000, EC_COMPLETE);
  const auto more = drain(200);
  codes.insert(codes.end(), more.begin(), more.end());
  ASSERT_EQ(std::count(codes.begin(), codes.end(), EC_COMPLETE), 1);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(source2), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(sink2), S_OK);
  EXPECT_EQ(sink2->Release(), 0u);
  EXPECT_EQ(source2->Release(), 0u);
}

TEST_F(GraphTest, FiftyStateCyclesLeakNothing) {
  ASSERT_EQ(connect(), S_OK);
  // The sink's allocator, viewed through CBaseAllocator to read how many samples are still out.
  auto* alloc = static_cast<CBaseAllocator*>(static_cast<CMemAllocator*>(sink_->allocator()));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    ASSERT_EQ(control_->Run(), S_OK);
    // Every fifth cycle stays running for 10 ms so samples are in flight when it pauses and stops.
    if (i % 5 == 0) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    ASSERT_EQ(control_->Stop(), S_OK);
    ASSERT_FALSE(source_->pin()->ThreadExists());
    ASSERT_FALSE(sink_->HaveCurrentSample());
    // Every sample went back to the allocator after Stop.
    ASSERT_EQ(alloc->OutstandingSamples(), 0) << "cycle " << i;
  }
  // Throws away events queued during the cycles.
  drain(0);
}

TEST_F(GraphTest, IntelligentConnectUsesAFilterInTheGraph) {
  TestSink24* sink24 = make<TestSink24>();
  TestConverter* converter = make<TestConverter>();
  ASSERT_EQ(graph_->AddFilter(sink24, u"Sink24"), S_OK);
  ASSERT_EQ(graph_->AddFilter(converter, u"Converter"), S_OK);
  source_->pin()->frames = 4;
  // The source's type does not suit Sink24, so a direct connection fails.
  EXPECT_EQ(graph_->ConnectDirect(source_->pin(), sink24->GetPin(0), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // Intelligent connect routes through the converter already in the graph, which the two checks
  // below confirm.
  EXPECT_EQ(graph_->Connect(source_->pin(), sink24->GetPin(0)), S_OK);
  EXPECT_EQ(converter->GetPin(0)->GetConnected(), static_cast<IPin*>(source_->pin()));
  EXPECT_EQ(converter->GetPin(1)->GetConnected(), static_cast<IPin*>(sink24->GetPin(0)));
  EXPECT_EQ(graph_->RemoveFilter(sink_), S_OK);  // the unconnected sink would never complete
  EXPECT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(sink24->rendered, 4);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(converter), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(sink24), S_OK);
  EXPECT_EQ(converter->Release(), 0u);
  EXPECT_EQ(sink24->Release(), 0u);
}

TEST_F(GraphTest, IntelligentConnectFindsARegisteredFilter) {
  TestSink24* sink24 = make<TestSink24>();
  ASSERT_EQ(graph_->AddFilter(sink24, u"Sink24"), S_OK);
  // With no converter in the graph, Connect creates the registered Test Converter and adds it
  // under its friendly name.
  EXPECT_EQ(graph_->Connect(source_->pin(), sink24->GetPin(0)), S_OK);
  IBaseFilter* added = nullptr;
  ASSERT_EQ(graph_->FindFilterByName(u"Test Converter", &added), S_OK);
  CLSID clsid{};
  added->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_TestConverter);
  added->Release();
  EXPECT_EQ(graph_->RemoveFilter(sink24), S_OK);
  EXPECT_EQ(sink24->Release(), 0u);
}

TEST_F(GraphTest, TheMapperListsRegisteredFilters) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB32};
  IEnumMoniker* list = nullptr;
  // Exact match, merit 0, and one required input type of Video/RGB32; the call asks for an output
  // pin but names no output types.
  ASSERT_EQ(mapper->EnumMatchingFilters(&list, 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, TRUE, 0,
                                        nullptr, nullptr, nullptr),
            S_OK);
  IMoniker* m = nullptr;
  ULONG got = 0;
  ASSERT_EQ(list->Next(1, &m, &got), S_OK);
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
  VARIANT name;
  VariantInit(&name);
  EXPECT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
  EXPECT_EQ(qbx::com::bstr_to_utf8(name.bstrVal), "Test Converter");
  VariantClear(&name);
  bag->Release();
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  filter->Release();
  m->Release();
  // The registered Test Converter is the only filter that matches.
  EXPECT_EQ(list->Next(1, &m, &got), S_FALSE);
  list->Release();
  // An exact match for a type nobody takes finds nothing.
  GUID audio[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  ASSERT_EQ(mapper->EnumMatchingFilters(&list, 0, TRUE, 0, TRUE, 1, audio, nullptr, nullptr, FALSE, TRUE, 0,
                                        nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(list->Next(1, &m, &got), S_FALSE);
  list->Release();
  mapper->Release();
}

}  // namespace
}  // namespace qbx::dshow::testing
