#include "transcoder/output_end.h"

#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "platform/dshow/filter_graph.h"

namespace qbx::transcoder {
namespace {

using Clock = OutputEnd::Clock;
using std::chrono::milliseconds;

TEST(OutputEnd, PendingUntilTheEncodedEndOrAStall) {
  const Clock::time_point t0{};
  OutputEnd end;
  end.reset(t0);
  EXPECT_TRUE(end.pending(t0 + kOutputStall - milliseconds(1)));
  EXPECT_FALSE(end.pending(t0 + kOutputStall));

  // A chunk moves the output on; a client holding its call (a full buffer) is never a stall.
  end.chunk_begin(t0 + milliseconds(500));
  EXPECT_TRUE(end.pending(t0 + 10 * kOutputStall));
  end.chunk_end(t0 + 10 * kOutputStall);
  EXPECT_TRUE(end.pending(t0 + 10 * kOutputStall + kOutputStall - milliseconds(1)));

  end.note_encoded_end();
  EXPECT_FALSE(end.pending(t0 + 10 * kOutputStall));

  // A new run waits for its own end.
  end.note_end_sent();
  end.reset(t0 + 20 * kOutputStall);
  EXPECT_FALSE(end.end_sent());
  EXPECT_TRUE(end.pending(t0 + 20 * kOutputStall));
}

// An error in the encode graph: neither the encoded end nor a stall tells the end this run.
TEST(OutputEnd, AnEncodeGraphErrorKeepsTheEndUntold) {
  HRESULT hr = S_OK;
  CUnknown* graph = qbx::dshow::FilterGraph::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  graph->NonDelegatingAddRef();
  com::ComPtr<IMediaEventEx> events;
  com::ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph->NonDelegatingQueryInterface(IID_IMediaEventEx, events.put_void()), S_OK);
  ASSERT_EQ(graph->NonDelegatingQueryInterface(IID_IMediaEventSink, sink.put_void()), S_OK);
  graph->NonDelegatingRelease();

  const Clock::time_point t0{};
  OutputEnd end;
  end.watch(events.get());
  end.reset(t0);
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  end.note_encoded_end();
  EXPECT_TRUE(end.pending(t0 + 10 * kOutputStall));
  EXPECT_TRUE(end.failed());

  // A new run drops the last one's error, told or not; other events are no error.
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  end.reset(t0 + 20 * kOutputStall);
  sink->Notify(EC_COMPLETE, S_OK, 0);
  end.note_encoded_end();
  EXPECT_FALSE(end.pending(t0 + 20 * kOutputStall));
  end.watch(nullptr);
}

}  // namespace
}  // namespace qbx::transcoder
