#include "transcoder/output_end.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qbx::transcoder
