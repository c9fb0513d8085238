/*
 * Runs the folder search on a worker thread: StartSearch checks the options and starts
 * ThreadSearch, which walks the root or each listed drive through FindRecursive. Each folder
 * holding wanted files is encoded and handed over by Report, which posts a result message and
 * blocks until the dialog calls TakeResult and then ResultDone, or until StopSearch. The mutex
 * guards pending_ and taken_. stop_ ends both the walk and any waiting hand-over, and a finish
 * message tagged with the generation follows every walk.
 */
#include "tools/search/search_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "tools/search/resource.h"

namespace qbx::search {
namespace {

constexpr unsigned kMusicBit = 1, kVideoBit = 2, kPictureBit = 4, kRadioBit = 8;

struct Extension {
  const char* name;
  unsigned kind;
};

constexpr std::array<Extension, 17> kExtensions{{
    {"JPG", kPictureBit}, {"JPEG", kPictureBit}, {"GIF", kPictureBit}, {"PNG", kPictureBit}, {"BMP", kPictureBit},
    {"MPG", kVideoBit}, {"MPEG", kVideoBit}, {"MP2", kVideoBit}, {"WMV", kVideoBit}, {"DVR-MS", kVideoBit},
    {"DAT", kVideoBit}, {"AVI", kVideoBit},
    {"MP3", kMusicBit}, {"M3U", kMusicBit}, {"ASX", kMusicBit}, {"WMA", kMusicBit},
    {"QBX", kRadioBit},
}};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string join(const std::string& folder, const char* name) {
  std::string path = folder;
  // This avoids a double slash under the root: "/" and "music" give "/music", while "/a" and "b"
  // give "/a/b".
  if (path != "/") path.push_back('/');
  path.append(name);
  return path;
}

bool fits(const std::string& path) { return base::utf8_to_utf16(path).size() <= kMaxRootUnits; }

}  // namespace

unsigned ExtensionKinds(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A name without a dot is compared whole. "song.Mp3" gives "Mp3", which matches "MP3" with case
  // ignored and yields the music bit 1.
  const std::string_view ext = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  for (const Extension& e : kExtensions) {
    if (base::ci_equal(ext, e.name)) return e.kind;
  }
  return 0;
}

int CSearchFolder::StartSearch(ui::Dialog* window, const std::string& search_root, bool video, bool pics,
                               bool mus, bool rad, bool fixed) {
  StopSearch();
  if (!video && !pics && !mus && !rad) return 0;
  std::string r = search_root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (!fits(r)) return 0;  // never cut: a cut root would be another folder
  root = r;
  videos = video;
  pictures = pics;
  music = mus;
  radio = rad;
  fixed_only = fixed;
  window_ = window;
  drives = DriveTable::Read();
  entered.clear();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    pending_.reset();
  }
  // A new generation makes the finish messages of earlier searches fail IsCurrentEnd.
  ++generation_;
  try {
    worker_ = std::thread(&CSearchFolder::ThreadSearch, this);
  } catch (const std::system_error&) {
    // A failed thread start leaves stop_ set and no worker, so running() stays false.
    StopSearch();
    return 0;
  }
  return 1;
}

int CSearchFolder::StopSearch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    pending_.reset();
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  return 1;
}

bool CSearchFolder::Stopping() const { return stop_.load(std::memory_order_relaxed); }

void CSearchFolder::Report(const RecordBytes& rec) {
  std::unique_lock lock(mutex_);
  // Once stop_ is set the record is dropped. The wait below also ends on stop_, so StopSearch's
  // notify releases a blocked worker before its join.
  if (stop_) return;
  pending_ = rec;
  taken_ = false;
  // The lock is released while posting, so the dialog's thread can lock in TakeResult meanwhile.
  lock.unlock();
  window_->PostMessage(kSearchResult, record::kDataId, 0);
  lock.lock();
  cv_.wait(lock, [this] { return stop_ || taken_; });
  pending_.reset();
}

std::optional<RecordBytes> CSearchFolder::TakeResult() {
  std::lock_guard lock(mutex_);
  std::optional<RecordBytes> r;
  r.swap(pending_);
  return r;
}

void CSearchFolder::ResultDone() {
  {
    std::lock_guard lock(mutex_);
    taken_ = true;
  }
  cv_.notify_all();
}

int CSearchFolder::ThreadSearch(CSearchFolder* search) {
  if (!search->root.empty()) {
    FindRecursive(search->root, search);
  } else {
    std::vector<std::string> roots;
    ListSearchDrives(roots, search->fixed_only);
    for (const std::string& r : roots) {
      if (search->Stopping()) break;
      FindRecursive(r, search);
    }
  }
  // This is posted even after a stop. The generation as wparam lets the dialog ignore the ends of
  // earlier searches.
  search->window_->PostMessage(kSearchFinished, search->generation_, 0);
  return 0;
}

int FindRecursive(const std::string& folder, CSearchFolder* search) {
  if (search->Stopping()) return 1;
  // Too long to report: its sub-folders are longer still.
  if (!fits(folder)) return 1;
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return 1;  // unreadable: skipped
  struct stat self {};
  // Each directory is entered once per search, keyed by device and inode, so links that form a
  // cycle cannot loop the walk.
  if (::fstat(::dirfd(dir.get()), &self) != 0 ||
      !search->entered.emplace(static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino)).second) {
    return 1;
  }

  const unsigned wanted = (search->music ? kMusicBit : 0) | (search->videos ? kVideoBit : 0) |
                          (search->pictures ? kPictureBit : 0) | (search->radio ? kRadioBit : 0);
  unsigned found = 0;
  std::uint32_t count = 0;
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(dir.get())) {
    if (search->Stopping()) return 1;
    if (e->d_name[0] == '.') continue;  // hidden, "." and ".."
    // The entry's own type when the file system gives it; links and the rest are
    // looked up, so that a link counts as what it points to.
    unsigned char type = e->d_type;
    if (type != DT_DIR && type != DT_REG) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      folders.emplace_back(e->d_name);
    } else if (type == DT_REG) {
      const unsigned kinds = ExtensionKinds(e->d_name) & wanted;
      if (kinds) {
        found |= kinds;
        ++count;
      }
    }
  }
  // The handle is closed before descending, so the recursion keeps at most one directory open at a
  // time.
  dir.reset();

  if (found) {
    SearchResult r{folder, (found & kMusicBit) != 0, (found & kVideoBit) != 0, (found & kPictureBit) != 0,
                   (found & kRadioBit) != 0, count};
    RecordBytes rec;
    // When EncodeRecord returns false the folder is not reported, but its sub-folders are still
    // walked.
    if (EncodeRecord(r, rec)) search->Report(rec);
  }

  for (const std::string& name : folders) {
    if (search->Stopping()) break;
    const std::string sub = join(folder, name.c_str());
    // A sub-folder found as a mount in the drive table is skipped when it is NoRootDir, or when
    // fixed_only is set and it is not Fixed.
    if (const DriveType* type = search->drives.MountAt(sub)) {
      if (*type == DriveType::NoRootDir) continue;
      if (search->fixed_only && *type != DriveType::Fixed) continue;
    }
    FindRecursive(sub, search);
  }
  return 1;
}

}  // namespace qbx::search
