/*
 * Checks command-line parsing against accepted and rejected argument lists, and that a job
 * submitted from a running job runs after it.
 */
#include "outside/production/host/host_args.h"

#include <gtest/gtest.h>

#include "outside/production/host/job_queue.h"

namespace qbx::host {
namespace {

// Rejected lines lack Dir, give an empty, negative or too large socket number, or an empty Dir;
// without a flag the host is invisible.
TEST(HostArgs, CommandLinesAsTheBrokerWritesThemAndBadOnes) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::optional<int> socket;
    std::string dir;
    bool visible;
  } cases[] = {
      {{"QbxMedia", "Socket=12", "Dir=/p/Users/00-0A", "/visible"}, true, 12, "/p/Users/00-0A", true},
      {{"QbxMedia", "Dir=/p/Users/00-0A", "/invisible"}, true, std::nullopt, "/p/Users/00-0A", false},
      {{"QbxMedia", "Dir=/w"}, true, std::nullopt, "/w", false},
      {{"QbxMedia", "Socket=12", "/visible"}, false, {}, "", false},
      {{"QbxMedia", "Socket=", "Dir=/w"}, false, {}, "", false},
      {{"QbxMedia", "Socket=-1", "Dir=/w"}, false, {}, "", false},
      {{"QbxMedia", "Socket=1234567890", "Dir=/w"}, false, {}, "", false},
      {{"QbxMedia", "Dir="}, false, {}, "", false},
  };
  for (const auto& c : cases) {
    auto got = ParseHostArgs(c.argv);
    // Streams argv[1] so a failing case names its first argument.
    ASSERT_EQ(got.has_value(), c.ok) << c.argv[1];
    if (!got) continue;
    EXPECT_EQ(got->socket, c.socket);
    EXPECT_EQ(got->dir, c.dir);
    EXPECT_EQ(got->visible, c.visible);
  }
}

TEST(JobQueue, JobsThatArriveWhileOneRunsWaitTheirTurn) {
  JobQueue jobs;
  std::vector<int> order;
  jobs.Submit([&] {
    order.push_back(1);
    jobs.Submit([&] { order.push_back(3); });  // as if it arrived during a nested wait
    EXPECT_TRUE(jobs.busy());
    order.push_back(2);
  });
  // 3 comes last: the inner Submit only queued it, and the outer loop ran it once the first job
  // returned.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(jobs.busy());
}

}  // namespace
}  // namespace qbx::host
