/*
 * Checks that debug_output always reaches the QBX_DEBUG_LOG file while trace writes there only
 * once QBX_TRACE is "1", toggled at run time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/debug_log.h"

namespace qbx::base {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DebugLog, OutputAlwaysReachesTheSinkButTracesOnlyWhenEnabled) {
  // The process id keeps parallel runs of the test from sharing a log file.
  auto path = (std::filesystem::temp_directory_path() / ("qbx-debug-" + std::to_string(::getpid()))).string();
  // The sink appends, so any leftover file is removed first.
  std::filesystem::remove(path);
  ::setenv("QBX_DEBUG_LOG", path.c_str(), 1);
  ::unsetenv("QBX_TRACE");
  debug_output("Starting...");
  // Dropped because QBX_TRACE is unset at this point.
  trace("hidden %d\n", 1);
  ::setenv("QBX_TRACE", "1", 1);
  trace("shown %d\n", 2);
  // debug_output added the newline after "Starting..."; the trace already ended with one, so no
  // second newline was added.
  EXPECT_EQ(slurp(path), "Starting...\nshown 2\n");
  ::unsetenv("QBX_TRACE");
  ::unsetenv("QBX_DEBUG_LOG");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qbx::base
