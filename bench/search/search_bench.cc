// Searching a tree of 100,000 files (1,000 folders of 100) for music folders, against
// find with the same extensions. Goal: at most twice find's time. Every folder has
// music, so each one is handed to the dialog and shown as a row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>

#include "bench/pairs/pairs.h"
#include "tools/search/qbx_search_dlg.h"

namespace {

namespace fs = std::filesystem;
// 1,000 folders of 100 files make the 100,000 files reported as items processed per iteration by
// both benchmarks.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// Builds the tree under the temp folder, named with the pid so parallel runs do not meet; album 45
// lands in group5, since folders are spread over 20 groups, and files cycle through five
// extensions so two in five are music.
struct Tree {
  Tree() {
    root = fs::temp_directory_path() / ("search_bench." + std::to_string(getpid()));
    const char* ext[] = {".mp3", ".WMA", ".jpg", ".txt", ".avi"};
    for (int d = 0; d < kFolders; ++d) {
      fs::path folder = root / ("group" + std::to_string(d % 20)) / ("album" + std::to_string(d));
      fs::create_directories(folder);
      // Constructing the temporary ofstream creates an empty file, which is closed again at the
      // end of the statement.
      for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ext[f % 5]));
    }
  }
  ~Tree() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
  fs::path root;
};

Tree& tree() {
  // Built on the first call and shared by both benchmarks, so creating the files is never timed;
  // it is removed at program exit.
  static Tree t;
  return t;
}

void BM_QbxSearch(benchmark::State& state) {
  const std::string root = tree().root.string();
  CQbxSearchDlg dlg;
  for (auto _ : state) {
    // The search runs in the background; the loop pumps Qt events, waiting at most 10 ms each
    // time, until running() turns false, so the timed loop includes handing results to the dialog.
    dlg.Search().StartSearch(&dlg, root, false, false, true, false, true);
    while (dlg.Search().running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_QbxSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  // The path is in single quotes for the shell; -iname matches case-insensitively, so file7.WMA
  // counts, and the list goes to /dev/null so only the search is timed.
  const std::string cmd = "find '" + tree().root.string() +
                          "' -type f \\( -iname '*.mp3' -o -iname '*.m3u' -o -iname '*.asx' -o -iname '*.wma' \\)"
                          " > /dev/null";
  for (auto _ : state) {
    // A nonzero exit from the shell marks the benchmark as failed instead of timing a broken run.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // Compares the two real-time results and passes when the search takes at most 2.0 times find's
  // time.
  return qbx::bench::RunPairs(argc, argv, {{"search 100,000 files", "BM_QbxSearch/real_time", "BM_Find/real_time", "find",
                                             qbx::bench::Goal::kTimeAtMost, 2.0}});
}
