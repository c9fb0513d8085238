/*
 * Checks dbglog_line under UTC: a fixed 24-character time text that pads a single-digit day with a
 * space, then ::0::, the message and a newline.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/core/dbglog.h"

namespace zelsms {
namespace {

TEST(DbgLog, FirstLineHasTheTimeTextAndTheMarker) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string line = dbglog_line(1182433205, "Tarn Quorvale Streaming Media Server Started");
  EXPECT_EQ(line, "Thu Jun 21 13:40:05 2007::0::Tarn Quorvale Streaming Media Server Started\n");
  EXPECT_EQ(dbglog_line(1181049605, "x").substr(0, 24), "Tue Jun  5 13:20:05 2007");
}

}  // namespace
}  // namespace zelsms
