#pragma once
// The search: a worker thread walks one folder, or every drive, and hands each folder
// that holds files of the chosen kind to the dialog, waiting until the dialog took it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "tools/search/drives.h"
#include "tools/search/search_record.h"

namespace qbx::ui {
class Dialog;
}

namespace qbx::search {

// The root may hold at most this many UTF-16 units.
constexpr std::size_t kMaxRootUnits = 259;

class CSearchFolder {
 public:
  CSearchFolder() = default;
  ~CSearchFolder() { StopSearch(); }
  CSearchFolder(const CSearchFolder&) = delete;
  CSearchFolder& operator=(const CSearchFolder&) = delete;

  // Results and the end go to window (by its posted messages); an empty root searches
  // every drive. 1 started, 0 not (no kind chosen, a root that does not fit, no thread).
  int StartSearch(ui::Dialog* window, const std::string& root, bool video, bool pictures, bool music,
                  bool radio, bool fixed_only);
  // Sets the stop event and joins the worker, which gives up any hand-over. Always 1.
  int StopSearch();
  bool running() const { return worker_.joinable(); }
  // True for the end message of the search that is running now, not of an earlier one.
  bool IsCurrentEnd(std::uintptr_t tag) const { return running() && tag == generation_; }

  // On the dialog's thread, for a result message: the waiting record, if any. Done()
  // then lets the worker go on.
  std::optional<RecordBytes> TakeResult();
  void ResultDone();

  // The worker's part.
  static int ThreadSearch(CSearchFolder* search);
  bool Stopping() const;
  // Hands a record to the window and waits until it was taken or the search stops.
  void Report(const RecordBytes& rec);

  std::string root;
  bool music = false, videos = false, pictures = false, radio = false;
  bool fixed_only = true;
  DriveTable drives;
  // Folders entered in this search, by device and inode.
  std::set<std::pair<std::uint64_t, std::uint64_t>> entered;

 private:
  ui::Dialog* window_ = nullptr;
  std::thread worker_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};  // the stop event, read at every entry
  std::uintptr_t generation_ = 0;
  std::optional<RecordBytes> pending_;
  bool taken_ = false;
};

// Searches folder and its sub-folders. Always 1.
int FindRecursive(const std::string& folder, CSearchFolder* search);

// The kind flags a file's extension (case ignored) sets, as bits 1 music, 2 videos,
// 4 pictures, 8 radio; 0 for none.
unsigned ExtensionKinds(const std::string& name);

}  // namespace qbx::search
