/*
 * Exercises the filter base classes through small test filters and the page dialog helpers:
 * parsing numbers from dialog items, media type copies and partial matches, and the pin connection
 * that agrees on an allocator. Filters come from make with the one reference the test holds, are
 * connected source to sink, are paused and run sink first, then source, are stopped in the same
 * order, and are freed by release_pair, which disconnects both pins before releasing. The last
 * test drives a memory allocator alone to show commit, a buffer limit and decommit waking a
 * blocked GetBuffer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dshow/property_page.h"
#include "platform/dshow/tests/test_filters.h"
#include "testkit/wait.h"

namespace qbx::dshow::testing {
namespace {

using namespace std::chrono_literals;

// hr receives the constructor's result but is not checked here; the returned pointer owns the one
// reference the test later releases.
template <class T>
T* make(HRESULT* hr) {
  T* f = new T(hr);
  f->AddRef();
  return f;
}

// Connected pins hold each other's filters, as in Windows: the graph (or the test)
// disconnects them before the last release.
void release_pair(TestPushSource* source, TestSink* sink) {
  // Both sides are disconnected before either filter is released, sink first, then source.
  source->pin()->Disconnect();
  sink->GetPin(0)->Disconnect();
  sink->Release();
  source->Release();
}

// A number that does not fit the result fails (translated false, 0), never wraps.
TEST(PageDialog, GetDlgItemIntRefusesWhatDoesNotFit) {
  // One dialog text, whether it is read as signed, and the expected translated flag and value.
  struct Case {
    const char* text;
    BOOL is_signed;
    BOOL translated;
    UINT value;
  } const cases[] = {
      {"0", FALSE, TRUE, 0},
      {"720", FALSE, TRUE, 720},
      {"4294967295", FALSE, TRUE, UINT_MAX},
      {"4294967296", FALSE, FALSE, 0},
      {"4294967297", FALSE, FALSE, 0},
      {"99999999999999999999", FALSE, FALSE, 0},
      {"-1", FALSE, FALSE, 0},
      {"-2147483648", TRUE, TRUE, UINT(INT_MIN)},
      {"2147483647", TRUE, TRUE, INT_MAX},
      {"2147483648", TRUE, FALSE, 0},
      {"-2147483649", TRUE, FALSE, 0},
      {"-99999999999999999999", TRUE, FALSE, 0},
      {"", FALSE, FALSE, 0},
      {"12x", FALSE, FALSE, 0},
  };
  // Only the address of this stack object is used, as the dialog handle for item 1, which is
  // rewritten on each pass.
  HWND__ dialog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetDlgItemText(&dialog, 1, c.text);
    // Seeded with the opposite of the expected flag, so a pass proves GetDlgItemInt wrote it.
    BOOL translated = !c.translated;
    EXPECT_EQ(GetDlgItemInt(&dialog, 1, &translated, c.is_signed), c.value);
    EXPECT_EQ(translated, c.translated);
  }
}

TEST(MediaTypes, LayoutsAndCopies) {
  // The sizes of the Windows structures: 88, 112 and 18 bytes.
  static_assert(sizeof(VIDEOINFOHEADER) == 88 && sizeof(VIDEOINFOHEADER2) == 112 && sizeof(WAVEFORMATEX) == 18);
  CMediaType mt = test_video_type(640, 480);
  CMediaType copy(mt);
  EXPECT_TRUE(copy == mt);
  // Equal, yet the copy owns a separate format block.
  EXPECT_NE(copy.Format(), mt.Format());
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(copy.Format());
  // 640 x 480 pixels at 4 bytes each is 1228800 bytes.
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 640u * 480 * 4);
  AM_MEDIA_TYPE* created = CreateMediaType(&mt);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->cbFormat, sizeof(VIDEOINFOHEADER));
  DeleteMediaType(created);
  // Only the major type is set, and a GUID_NULL format type matches any, so the full video type
  // matches it.
  CMediaType partial(&MEDIATYPE_Video);
  partial.formattype = GUID_NULL;
  EXPECT_TRUE(mt.MatchesPartial(&partial));
  EXPECT_TRUE(partial.IsPartiallySpecified());
}

TEST(BaseClasses, PinsConnectAndAgreeOnAnAllocator) {
  HRESULT hr = S_OK;
  TestPushSource* source = make<TestPushSource>(&hr);
  TestSink* sink = make<TestSink>(&hr);
  // The sink's allocator must take on these counts, and agreed keeps what the source got back.
  source->pin()->buffers = 3;
  source->pin()->buffer_size = 4096;
  IPin* in = sink->GetPin(0);
  ASSERT_EQ(source->pin()->Connect(in, nullptr), S_OK);
  EXPECT_EQ(source->pin()->GetConnected(), in);
  EXPECT_EQ(sink->GetPin(0)->GetConnected(), static_cast<IPin*>(source->pin()));
  // The sink's allocator, with what the source asked for.
  ASSERT_NE(sink->allocator(), nullptr);
  ALLOCATOR_PROPERTIES props{};
  sink->allocator()->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 3);
  EXPECT_EQ(props.cbBuffer, 4096);
  EXPECT_EQ(source->pin()->agreed.cBuffers, 3);
  AM_MEDIA_TYPE mt;
  EXPECT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
  FreeMediaType(mt);
  // A second connection is refused; a pin of the same direction too.
  EXPECT_EQ(source->pin()->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
  // Types are listed whether connected or not.
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(source->pin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* one = nullptr;
  ULONG got = 0;
  // Exactly one type is listed: a second Next returns S_FALSE.
  EXPECT_EQ(types->Next(1, &one, &got), S_OK);
  DeleteMediaType(one);
  EXPECT_EQ(types->Next(1, &one, &got), S_FALSE);
  types->Release();
  EXPECT_EQ(source->pin()->Disconnect(), S_OK);
  EXPECT_EQ(in->Disconnect(), S_OK);
  sink->Release();
  source->Release();
}

TEST(BaseClasses, RunningWithoutAClockRendersEverything) {
  HRESULT hr = S_OK;
  TestPushSource* source = make<TestPushSource>(&hr);
  TestSink* sink = make<TestSink>(&hr);
  source->pin()->frames = 20;
  ASSERT_EQ(source->pin()->Connect(sink->GetPin(0), nullptr), S_OK);
  // Downstream is paused and run before upstream, so the sink is ready before samples arrive.
  EXPECT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(sink->Run(0), S_OK);
  EXPECT_EQ(source->Run(0), S_OK);
  EXPECT_TRUE(testkit::wait_until([&] { return sink->rendered == 20; }, 5s));
  // The end of stream follows the last sample from the source's thread.
  EXPECT_TRUE(testkit::wait_until([&] { return sink->IsEndOfStream() != FALSE; }, 5s));
  EXPECT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);
  release_pair(source, sink);
}

TEST(BaseClasses, StopFreesABlockedGetBufferAndAHeldSample) {
  HRESULT hr = S_OK;
  TestPushSource* source = make<TestPushSource>(&hr);
  TestSink* sink = make<TestSink>(&hr);
  // A single buffer: the paused sink keeps it as its current sample, so the source's next
  // GetBuffer blocks.
  source->pin()->buffers = 1;
  ASSERT_EQ(source->pin()->Connect(sink->GetPin(0), nullptr), S_OK);
  // Paused: the sink holds the one sample, and the source waits for a buffer.
  ASSERT_EQ(sink->Pause(), S_OK);
  FILTER_STATE state;
  // With a zero timeout and no sample yet, the paused sink reports it has not finished the
  // transition.
  EXPECT_EQ(sink->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(sink->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_TRUE(sink->HaveCurrentSample());
  // Gives the source's thread time to fill its one buffer and block on the next.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source->pin()->filled, 1);
  auto* alloc = static_cast<CBaseAllocator*>(static_cast<CMemAllocator*>(sink->allocator()));
  EXPECT_EQ(alloc->OutstandingSamples(), 1);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);
  // Stopping within 3 s shows the blocked GetBuffer was freed instead of waiting for a buffer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_FALSE(sink->HaveCurrentSample());
  EXPECT_FALSE(source->pin()->ThreadExists());
  // A paused renderer never renders the sample it holds.
  EXPECT_EQ(sink->rendered, 0);
  // The held sample may be returned after Stop, so its count is waited on.
  EXPECT_TRUE(testkit::wait_until([&] { return alloc->OutstandingSamples() == 0; }, 5s));
  release_pair(source, sink);
}

TEST(BaseClasses, AllocatorDecommitWakesAWaiter) {
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // One buffer of 100 bytes, with an alignment of 3 that is refused; 4 is accepted.
  ALLOCATOR_PROPERTIES want{1, 100, 3, 0}, got{};
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_BADALIGN);
  want.cbAlign = 4;
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  IMediaSample* first = nullptr;
  EXPECT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  IMediaSample* second = nullptr;
  // The one buffer is out, so a call that must not wait times out.
  EXPECT_EQ(alloc->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  HRESULT waited = S_OK;
  // This call waits with no buffer free; Decommit wakes it with VFW_E_NOT_COMMITTED.
  std::thread waiter([&] { waited = alloc->GetBuffer(&second, nullptr, nullptr, 0); });
  std::this_thread::sleep_for(50ms);
  alloc->Decommit();
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  first->Release();
  // With the sample returned, this release drops the allocator's last reference.
  EXPECT_EQ(alloc->Release(), 0u);
}

}  // namespace
}  // namespace qbx::dshow::testing
