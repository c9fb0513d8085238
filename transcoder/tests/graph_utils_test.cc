/*
 * Tests the graph helpers against a real filter graph and fake filters, each fake described by a
 * list of pins given as a direction and the major types that pin offers. The suite fixture points
 * the registry and the debug log at a temporary directory through environment variables and
 * registers three servers once. Each test then gets a fresh graph in SetUp. Tests add fakes to
 * that graph with add, fetch pins by index with pin, and check links through ConnectedTo. The log
 * helper reads back whatever ShowGraphFilters wrote to the debug log.
 */
#include "transcoder/graph_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/com/runtime.h"
#include "testkit/command.h"
#include "testkit/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "transcoder/tests/fake_filters.h"

namespace qbx::transcoder {

using com::ComPtr;
namespace {

using testing::FakeFilter;
// Short aliases so that each pin in the tests reads as a direction followed by its types.
constexpr PIN_DIRECTION In = PINDIR_INPUT, Out = PINDIR_OUTPUT;

class GraphUtils : public ::testing::Test {
 protected:
  // Sets the registry and log paths before registering the servers. An ASSERT that fails here
  // returns only from this function, so the registrations after it are left undone.
  static void SetUpTestSuite() {
    dir_ = new qbx::testkit::TempDir;
    ::setenv("QBX_REGISTRY", (dir_->str() + "/registry").c_str(), 1);
    ::setenv("QBX_DEBUG_LOG", (dir_->str() + "/debug.log").c_str(), 1);
    ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", GRAPH_SERVER_PATH}).code, 0);
    ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", AV_ROLES_SERVER_PATH}).code, 0);
    ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", TEST_SERVER_PATH}).code, 0);
  }
  // Deletes the temporary directory and clears both variables, so nothing later in the process is
  // handed paths that no longer exist.
  static void TearDownTestSuite() {
    delete dir_;
    ::unsetenv("QBX_REGISTRY");
    ::unsetenv("QBX_DEBUG_LOG");
  }
  // A new, empty graph for every test, so filter names added by one test never collide with
  // another's.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.put_void()),
              S_OK);
  }
  // Takes over the reference that make returns and adds the filter under name. EXPECT_EQ is used
  // because an ASSERT cannot return from a function that returns a value.
  ComPtr<IBaseFilter> add(const std::vector<testing::FakePin>& pins, const char16_t* name) {
    auto f = ComPtr<IBaseFilter>::adopt(FakeFilter::make(pins));
    EXPECT_EQ(graph_->AddFilter(f.get(), name), S_OK);
    return f;
  }
  // The result of GetPinByIndex is adopted, so an index past the last pin gives an empty pointer,
  // as PreferredTypeAndPinByIndex checks.
  static ComPtr<IPin> pin(IBaseFilter* f, int i) { return ComPtr<IPin>::adopt(GetPinByIndex(f, i)); }
  // True only when ConnectedTo succeeds and also hands back a non-null peer; neither alone counts.
  static bool connected(IPin* p) {
    ComPtr<IPin> peer;
    return SUCCEEDED(p->ConnectedTo(peer.put())) && peer;
  }
  // Reads the whole debug log as it stands on disk when called.
  static std::string log() {
    std::ifstream in(dir_->str() + "/debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Shared by every test in the suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline qbx::testkit::TempDir* dir_ = nullptr;
  ComPtr<IGraphBuilder> graph_;
};

TEST_F(GraphUtils, FindFreePinMatchesDirectionMajorAndFreedom) {
  // Pin 0 is the only input; pins 1 to 3 are outputs with no type, audio and video. Each case
  // below therefore expects exactly one pin or none.
  auto src = add({{In, {MEDIATYPE_Video}}, {Out, {}}, {Out, {MEDIATYPE_Audio}}, {Out, {MEDIATYPE_Video}}}, u"src");
  struct Case {
    PIN_DIRECTION dir;
    GUID major;
    HRESULT hr;
    int index;  // expected pin
  } cases[] = {
      {Out, FORMAT_None, S_OK, 1},  // wildcard: even a pin with no type
      {Out, MEDIATYPE_Audio, S_OK, 2},
      {Out, MEDIATYPE_Video, S_OK, 3},
      {In, MEDIATYPE_Video, S_OK, 0},
      {In, MEDIATYPE_Audio, E_FAIL, -1},
      {Out, MEDIATYPE_Stream, E_FAIL, -1},
  };
  for (const Case& c : cases) {
    ComPtr<IPin> p;
    // On failure the out pointer must stay empty, which the else branch checks.
    EXPECT_EQ(FindFreePin(src.get(), c.dir, p.put(), c.major), c.hr);
    if (c.index >= 0) EXPECT_EQ(p.get(), pin(src.get(), c.index).get());
    else EXPECT_FALSE(p);
  }
  // A connected pin is passed over.
  auto sink = add({{In, {MEDIATYPE_Audio}}}, u"sink");
  // Audio has to leave through pin 2, the only audio output, so once it is connected the same
  // search below finds no free pin.
  ASSERT_EQ(ConnectFilters(graph_.get(), src.get(), sink.get(), MEDIATYPE_Audio), S_OK);
  EXPECT_TRUE(connected(pin(src.get(), 2).get()));
  ComPtr<IPin> p;
  EXPECT_EQ(FindFreePin(src.get(), Out, p.put(), MEDIATYPE_Audio), E_FAIL);
}

TEST_F(GraphUtils, PreferredTypeAndPinByIndex) {
  auto f = add({{Out, {MEDIATYPE_Stream, MEDIATYPE_Audio}}, {Out, {MEDIATYPE_Video}}}, u"f");
  AM_MEDIA_TYPE* mt = nullptr;
  // Pin 0 lists Stream before Audio, yet the returned type has the requested major type, not the
  // first one listed.
  ASSERT_EQ(GetPinPreferredMediaType(f.get(), Out, MEDIATYPE_Audio, &mt), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
  // The caller owns the returned type and frees it with DeleteMediaType.
  DeleteMediaType(mt);
  EXPECT_EQ(GetPinPreferredMediaType(f.get(), In, MEDIATYPE_Audio, &mt), E_FAIL);
  // mt still held the freed pointer before the failing call, so this check shows that the failing
  // call writes nullptr into it.
  EXPECT_EQ(mt, nullptr);
  AM_MEDIA_TYPE* first = FindPinMediaType(pin(f.get(), 1).get(), MEDIATYPE_Video);
  ASSERT_NE(first, nullptr);
  DeleteMediaType(first);
  EXPECT_EQ(FindPinMediaType(pin(f.get(), 1).get(), MEDIATYPE_Audio), nullptr);

  auto one = add({{In, {}}}, u"one");
  // A one-pin filter: index 0 gives the pin, and index 1, one past the end, gives an empty
  // pointer.
  EXPECT_TRUE(pin(one.get(), 0));
  EXPECT_FALSE(pin(one.get(), 1));
}

TEST_F(GraphUtils, ConnectFiltersRules) {
  auto src = add({{Out, {MEDIATYPE_Video}}}, u"src");
  auto dst = add({{In, {MEDIATYPE_Audio}}, {In, {MEDIATYPE_Video}}}, u"dst");
  // A null graph and a null destination each give E_POINTER; the second call passes a pin as the
  // source instead of a filter.
  EXPECT_EQ(ConnectFilters(nullptr, src.get(), dst.get(), FORMAT_None), E_POINTER);
  EXPECT_EQ(ConnectFilters(graph_.get(), pin(src.get(), 0).get(), nullptr, FORMAT_None), E_POINTER);
  // The destination's first free input of the major type: pin 1, skipping the audio one.
  ASSERT_EQ(ConnectFilters(graph_.get(), src.get(), dst.get(), MEDIATYPE_Video), S_OK);
  EXPECT_FALSE(connected(pin(dst.get(), 0).get()));
  EXPECT_TRUE(connected(pin(dst.get(), 1).get()));
  // No free output left.
  EXPECT_EQ(ConnectFilters(graph_.get(), src.get(), dst.get(), MEDIATYPE_Video), E_FAIL);
}

TEST_F(GraphUtils, ConnectFilters2TriesEveryInput) {
  auto a = add({{Out, {MEDIATYPE_Video}}}, u"a");
  auto b = add({{Out, {MEDIATYPE_Video}}}, u"b");
  auto dst = add({{In, {MEDIATYPE_Video}}, {In, {MEDIATYPE_Video}}}, u"dst");
  // FORMAT_None is the any-type wildcard, as in the FindFreePin cases, so a's output goes to the
  // first free input, pin 0.
  ASSERT_EQ(ConnectFilters2(graph_.get(), a.get(), dst.get(), FORMAT_None), S_OK);
  EXPECT_TRUE(connected(pin(dst.get(), 0).get()));
  // The first input is taken; the next one is tried.
  ASSERT_EQ(ConnectFilters2(graph_.get(), b.get(), dst.get(), MEDIATYPE_Video), S_OK);
  EXPECT_TRUE(connected(pin(dst.get(), 1).get()));
  auto c = add({{Out, {MEDIATYPE_Audio}}}, u"c");
  // c offers only audio, and both inputs take video and are already taken, so the call fails.
  EXPECT_EQ(ConnectFilters2(graph_.get(), c.get(), dst.get(), FORMAT_None), E_FAIL);
  // The cast picks the pin overload; the major type is left to its default.
  EXPECT_EQ(ConnectFilters2(graph_.get(), static_cast<IPin*>(nullptr), dst.get()), E_POINTER);
}

TEST_F(GraphUtils, ShowGraphFiltersWritesEachName) {
  add({{Out, {}}}, u"First Fake");
  add({{In, {}}}, u"Second Fake");
  // The debug log is shared by the whole suite, so the checks below look only for these two names
  // rather than for the exact text.
  ShowGraphFilters(graph_.get());
  std::string text = log();
  EXPECT_NE(text.find("Filter Name: First Fake"), std::string::npos) << text;
  EXPECT_NE(text.find("Filter Name: Second Fake"), std::string::npos) << text;
}

TEST_F(GraphUtils, AddDecoderForSubtype) {
  ComPtr<IBaseFilter> decoder;
  // Registered for RGB32 exactly; the layer's decoders, registered for any video, are no match.
  AddDecoderForSubtype(graph_.get(), "e436eb7e-524f-11ce-9f53-0020af0ba770", decoder.put());
  ComPtr<IBaseFilter> found;
  ASSERT_TRUE(decoder);
  {
    FILTER_INFO info{};
    ASSERT_EQ(decoder->QueryFilterInfo(&info), S_OK);
    // QueryFilterInfo returns the graph with a reference added, which is released here.
    if (info.pGraph) info.pGraph->Release();
    EXPECT_EQ(std::u16string(info.achName), u"Test Converter");
    // Finding the decoder by its name shows it was added to graph_, not just created.
    EXPECT_EQ(graph_->FindFilterByName(info.achName, found.put()), S_OK);
  }
  ComPtr<IBaseFilter> xvid;
  AddDecoderForSubtype(graph_.get(), "44495658-0000-0010-8000-00AA00389B71", xvid.put());
  // This subtype yields no decoder, and the out pointer stays empty.
  EXPECT_FALSE(xvid);
  ComPtr<IBaseFilter> none;
  // Text that does not parse as a GUID also leaves the pointer empty.
  AddDecoderForSubtype(graph_.get(), "not a guid", none.put());
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace qbx::transcoder
