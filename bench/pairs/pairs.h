#pragma once
// Google Benchmark cases held against a peer's case in the same program, run in pairs:
// ours, the peer's, ours, the peer's, ... The verdict is the median of the pairs' own
// ratios: a busy moment of a shared machine slows both halves of one pair alike, where
// the ratio of each side's median would set runs from different moments against each
// other. The verdict line has the columns of bench/report.sh's.
#include <string>
#include <vector>

namespace qbx::bench {

enum class Goal {
  kTimeAtMost,    // our time over the peer's, at most the goal
  kSpeedAtLeast,  // the peer's time over ours (our share of its speed), at least the goal
  kNone,          // that share shown, with no goal set
};

// Both cases must do the same work per iteration: the ratio is of time per iteration.
struct Pair {
  std::string what;       // shown in the verdict
  std::string ours;       // full case names, as --benchmark_list_tests prints them
  std::string peer;
  std::string peer_name;  // shown in the verdict
  Goal goal;
  double value = 0;
};

// The main() of a benchmark program with pairs. Without --benchmark_filter, runs every
// pair --pairs=N times (default 5; the usual --benchmark_ flags apply to each run) and
// prints a verdict per pair; 1 when a case failed. With --benchmark_filter or
// --benchmark_list_tests, does what Google Benchmark alone does.
// Time per iteration: real time for cases with UseRealTime, else the thread's CPU time.
int RunPairs(int argc, char** argv, const std::vector<Pair>& pairs);

// For a peer's case that is a program: runs argv (found on PATH, no shell) with its
// output to /dev/null and waits; its exit code, or -1 when it did not start or end
// normally.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace qbx::bench
