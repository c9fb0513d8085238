/*
 * Runs each pair's two Google Benchmark cases alternately a set number of times and prints, per
 * pair, the median of the pairs' ratios against its goal. RunPairs takes --pairs out of argv,
 * hands the rest to Google Benchmark, and does only what it does alone when a filter or list flag
 * is given. For each pair, run_case picks one case by an anchored regex and runs it through one
 * shared Collector. The Collector prints the header once and keeps iteration runs until take()
 * empties them. run_case then turns those runs into seconds per iteration. RunProgram spawns
 * external tools for peer cases that time a program.
 */
#include "bench/pairs/pairs.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace qbx::bench {
namespace {

// The console's lines for every run, the context once; keeps each run's figures.
class Collector : public benchmark::ConsoleReporter {
 public:
  // width: the longest case name of every run to come, for one column throughout.
  explicit Collector(std::size_t width) : ConsoleReporter(OO_Tabular), width_(width) {}
  bool ReportContext(const Context& context) override {
    // Only the first call prints the context; later calls to RunSpecifiedBenchmarks print their
    // rows under the same header.
    if (!std::exchange(first_, false)) return true;
    const bool go_on = ConsoleReporter::ReportContext(context);
    // Widening the name column to the longest name of every pair keeps columns aligned across
    // separate runs.
    name_field_width_ = std::max(name_field_width_, width_);
    return go_on;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Aggregate rows from repetitions (mean, median, ...) are left out so that time and
      // iterations are not counted twice.
      if (r.run_type == Run::RT_Iteration) runs_.push_back(r);
    }
  }
  // Emptying runs_ here leaves each run_case with only its own case's runs.
  std::vector<Run> take() { return std::exchange(runs_, {}); }

 private:
  std::size_t width_;
  bool first_ = true;
  std::vector<Run> runs_;
};

struct Reading {
  double seconds = 0;  // per iteration
  std::string error;
};

// Escapes regex metacharacters and anchors both ends, so the filter matches that exact name only:
// "a.b" becomes "^a\.b$".
std::string anchored(const std::string& name) {
  std::string out = "^";
  for (char c : name) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) out += '\\';
    out += c;
  }
  return out + "$";
}

// One run of one case; with repetitions, their time over their iterations.
Reading run_case(Collector& collector, const std::string& name) {
  // A return of 0 means no case matched the name.
  if (benchmark::RunSpecifiedBenchmarks(&collector, anchored(name)) == 0) return {0, "no case " + name};
  double time = 0, iterations = 0;
  for (const auto& r : collector.take()) {
    if (r.error_occurred) return {0, name + ": " + r.error_message};
    // Real time is used when the run name carries a real_time part, as UseRealTime gives.
    const bool real = r.run_name.time_type.find("real") != std::string::npos;
    time += real ? r.real_accumulated_time : r.cpu_accumulated_time;
    iterations += static_cast<double>(r.iterations);
  }
  if (iterations <= 0) return {0, name + ": no iterations"};
  // Time over iterations: 3 repetitions of 3 iterations taking 0.9 s in all give 0.1 s.
  return {time / iterations, ""};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // For an even count the two middle values are averaged: {1,2,3,4} gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string shown(double seconds) {
  char text[32];
  // 0.0005 s shows as 500us, 0.25 s as 250ms, 12 s as 12s.
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.4gus", seconds * 1e6);
  } else if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.4gms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.4gs", seconds);
  }
  return text;
}

// --pairs=N out of argv; 0 for a bad count.
int take_pairs_flag(int& argc, char** argv) {
  // The default count is 5 and the last --pairs flag wins; a non-number reads as 0 through atoi
  // and is rejected.
  int pairs = 5;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--pairs=")) {
      pairs = std::atoi(argv[i] + 8);
      if (pairs < 1 || pairs > 1000) pairs = 0;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  // Keeps argv null-terminated after the flag is removed.
  argv[argc] = nullptr;
  return pairs;
}

}  // namespace

int RunPairs(int argc, char** argv, const std::vector<Pair>& pairs) {
  const int count = take_pairs_flag(argc, argv);
  bool plain = false;
  // Plain mode is detected before Initialize, which removes the --benchmark_ flags from argv.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    plain = plain || a.starts_with("--benchmark_filter") || a.starts_with("--benchmark_list_tests");
  }
  benchmark::Initialize(&argc, argv);
  // Unknown flags return 2 before the count is checked.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (count == 0) {
    std::fprintf(stderr, "--pairs takes a count from 1 to 1000\n");
    return 2;
  }
  if (plain) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  std::size_t width = 0;
  for (const Pair& p : pairs) width = std::max({width, p.ours.size(), p.peer.size()});
  Collector collector(width);
  int failed = 0;
  std::vector<std::string> verdicts;
  for (const Pair& p : pairs) {
    std::vector<double> ours, peer, ratios;
    std::string error;
    // The pairs stop at the first error; a run with a time of 0 is skipped without an error and
    // leaves no ratio.
    for (int i = 0; i < count && error.empty(); ++i) {
      const Reading o = run_case(collector, p.ours);
      // The peer is not run when ours failed.
      const Reading t = o.error.empty() ? run_case(collector, p.peer) : Reading{};
      error = !o.error.empty() ? o.error : t.error;
      if (!error.empty() || o.seconds <= 0 || t.seconds <= 0) continue;
      ours.push_back(o.seconds);
      peer.push_back(t.seconds);
      // For kTimeAtMost the ratio is ours over peer; for kSpeedAtLeast and kNone it is peer over
      // ours.
      ratios.push_back(p.goal == Goal::kTimeAtMost ? o.seconds / t.seconds : t.seconds / o.seconds);
    }
    const double r = median(ratios);
    const bool at_most = p.goal == Goal::kTimeAtMost;
    // Checked in order: error, then no ratios, then no goal, then the goal. With a goal of at most
    // 3.0 and a median of 2.4 the verdict is met.
    const std::string met = !error.empty()               ? "invalid: " + error
                            : ratios.empty()             ? "no verdict"
                            : p.goal == Goal::kNone      ? "no goal"
                            : (at_most ? r <= p.value : r >= p.value) ? "met"
                                                                      : "NOT met";
    // Only errors make the exit code 1; a goal NOT met still returns 0.
    if (!error.empty()) ++failed;
    char goal[40], ratio[16], line[512];
    if (p.goal == Goal::kNone) {
      std::snprintf(goal, sizeof goal, "-");
    } else {
      std::snprintf(goal, sizeof goal, "%s %g %s", at_most ? "<=" : ">=", p.value,
                    at_most ? "ours/peer" : "peer/ours");
    }
    // The ratio buffer is reused below for each pair's ratio.
    std::snprintf(ratio, sizeof ratio, ratios.empty() ? "?" : "%.3f", r);
    // The columns of bench/report.sh's verdict line.
    std::snprintf(line, sizeof line, "%-22s ours %-12s %-10s %-12s ratio %-7s goal %-16s %s\n  ratio per pair (%s):",
                  p.what.c_str(), shown(median(ours)).c_str(), p.peer_name.c_str(), shown(median(peer)).c_str(),
                  ratio, goal, met.c_str(), at_most ? "ours/peer" : "peer/ours");
    std::string text = line;
    for (double x : ratios) {
      std::snprintf(ratio, sizeof ratio, " %.3f", x);
      text += ratio;
    }
    verdicts.push_back(text);
  }
  std::printf("\n%d pairs each, run alternately (ours, peer, ...); time per iteration, median of each side; "
              "the ratio is the median of the pairs' ratios\n", count);
  for (const auto& v : verdicts) std::printf("%s\n", v.c_str());
  benchmark::Shutdown();
  return failed ? 1 : 0;
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is opened on /dev/null and then copied onto stderr, so both are silenced.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno.
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qbx::bench
