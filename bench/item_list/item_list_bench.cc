// Load + Save of a 20,000-item list through CXML against pugixml's own load and save of
// the same file. Goal: CXML at least 50% of pugixml's rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

#include "bench/pairs/pairs.h"
#include "common/xml/xml.h"
#include "platform/base/file_time.h"

namespace {

// Number of items written to the list and the count each iteration of either benchmark reports.
constexpr int kItems = 20000;

// Every tenth item, i = 0, 10, 20 and so on, is a folder; the rest are music. Artist names cycle
// through 300.
std::string make_list(const std::filesystem::path& dir) {
  qbx::common::CXML list;
  list.AddPair("CurrentFolder", "/media/music");
  list.AddPair("SortType", "NAME");
  for (int i = 0; i < kItems; ++i) {
    qbx::common::CXMLItem item;
    item.Kind = i % 10 == 0 ? qbx::common::kKindFolder : qbx::common::kKindMusic;
    item.PATH = "/media/music/Artist " + std::to_string(i % 300) + "/Album/Track " + std::to_string(i) + ".mp3";
    item.TITLE = "Track " + std::to_string(i);
    // Each item's time is one millisecond later than the one before: for i = 3 it is the base time
    // plus 3 ms, in file-time units.
    item.FileTime = qbx::base::kUnixEpochFileTime + (1182433207640LL + i) * qbx::base::kFileTimeUnitsPerMs;
    item.SIZE = 4000000 + i;
    item.SONG = item.TITLE;
    item.ARTIST = "Artist " + std::to_string(i % 300);
    item.ALBUM = "Album";
    item.YEAR = "2007";
    item.GENRE = "Rock";
    item.PLAYCOUNTS = std::to_string(i % 17);
    item.FAVORITES = std::to_string(i % 6);
    list.items.push_back(item);
  }
  std::string path = (dir / "list.xml").string();
  // Written once here; both benchmarks read this same file.
  list.Save(path);
  return path;
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("item_list_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Set before the list is first written, so both writing and every later load and save see the
    // C locale in the environment.
    setenv("LC_ALL", "C", 1);
    path = make_list(dir);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string path;
};

Fixture& fixture() {
  // Built on the first call, outside the timed loops, and shared by both benchmarks.
  static Fixture f;
  return f;
}

void BM_CxmlLoadSave(benchmark::State& state) {
  // Each side saves to its own file, so neither overwrites the input or the other side's output.
  const std::string out = (fixture().dir / "cxml.xml").string();
  for (auto _ : state) {
    // A fresh list on each iteration, so every Load starts from empty.
    qbx::common::CXML list;
    // Save runs only when Load succeeded; either failure marks the run as an error.
    if (!list.Load(fixture().path) || !list.Save(out)) state.SkipWithError("load or save failed");
    benchmark::DoNotOptimize(list.items.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_PugixmlLoadSave(benchmark::State& state) {
  const std::string out = (fixture().dir / "pugi.xml").string();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(fixture().path.c_str()) || !doc.save_file(out.c_str())) state.SkipWithError("failed");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_CxmlLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadSave)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The two names must match the functions registered above; the first is rated against pugixml.
  return qbx::bench::RunPairs(argc, argv, {{"load+save 20,000 items", "BM_CxmlLoadSave", "BM_PugixmlLoadSave", "pugixml",
                                             qbx::bench::Goal::kSpeedAtLeast, 0.5}});
}
