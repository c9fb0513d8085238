/*
 * Keeps one favourites file per media kind in Default/Temp under the folder that holds the work
 * folder. CheckXMLFavorites takes a system-wide named mutex, makes the folders, writes a new file
 * listing the default folder that DefaultFavoriteFolder picks when none exists, and rewrites a
 * file whose first line lacks "standalone" by loading and saving it through CXML.
 * FavoritesFileName maps a kind to its file name, and FirstLine reads the line that is probed.
 */
#include "common/favorites/favorites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/utility/utility.h"
#include "common/xml/xml.h"
#include "platform/sys/folders.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/unique_fd.h"

namespace qbx::common {
namespace {

// Largest registry string accepted for the recorder path.
constexpr std::size_t kRecorderPathChars = 260;


// The first line of the file, at most kUpgradeProbeChars long; false when it cannot
// be read (a FIFO or a folder is no favourites file).
bool FirstLine(const std::string& path, std::string& line) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || !CUtility::CanOpenFile(path)) return false;
  char buffer[kUpgradeProbeChars];
  std::size_t have = 0;
  // Reads until the buffer is full or read returns 0 or an error; an empty file gives an empty
  // line and true.
  while (have < sizeof buffer) {
    ssize_t got = ::read(fd.get(), buffer + have, sizeof buffer - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  line.assign(buffer, have);
  // Without a newline the whole prefix that was read stays as the line.
  line = line.substr(0, line.find('\n'));
  return true;
}

}  // namespace

std::string FavoritesFileName(int kind) {
  switch (kind) {
    case kMediaPictures: return names::kPictureFavoritesFile;
    case kMediaVideos: return names::kVideoFavoritesFile;
    case kMediaMusic: return names::kMusicFavoritesFile;
    case kMediaRadio: return names::kRadioFavoritesFile;
    default: return {};
  }
}

// The kind's folder is tried first, then the common documents folder, then "/"; an unknown kind
// starts at the documents folder.
DefaultFavorite DefaultFavoriteFolder(int kind) {
  DefaultFavorite chosen;
  switch (kind) {
    case kMediaMusic:
      chosen = {sys::special_folder(sys::SpecialFolder::CommonMusic, true), "Shared Music"};
      break;
    case kMediaVideos: {
      std::string recorder;
      // The recorder folder is used only when its registry value reads and names an existing
      // directory; otherwise the common videos folder is used.
      if (CUtility::GetRegistryString(HKEY_LOCAL_MACHINE, kTvRecorderKey, kTvRecorderValue, recorder,
                                      kRecorderPathChars) &&
          CUtility::IsDirectory(recorder)) {
        chosen = {recorder, "Marlox Videos"};
      } else {
        chosen = {sys::special_folder(sys::SpecialFolder::CommonVideo, true), "Shared Videos"};
      }
      break;
    }
    case kMediaPictures:
      chosen = {sys::special_folder(sys::SpecialFolder::CommonPictures, true), "Shared Pictures"};
      break;
    case kMediaRadio:
      chosen = {sys::shared_radio_folder(), "Shared Radio"};
      break;
    default:
      break;
  }
  if (chosen.path.empty()) chosen = {sys::special_folder(sys::SpecialFolder::CommonDocuments, true), "Shared Documents"};
  // The system drive's root keeps the title of the step before. (push_back: GCC 12 at -O3
  // misreads assigning a one-letter literal as an overlapping copy.)
  if (chosen.path.empty()) chosen.path.push_back('/');
  return chosen;
}

int CheckXMLFavorites(int kind, const std::string& work_folder) {
  // The mutex serialises every process that creates or rewrites these files; failing to open or
  // own it gives 0 before the disk is touched.
  auto mutex = sys::NamedMutex::open(kFavoritesMutex);
  if (!mutex) {
    CUtility::Trace("CXMLHandler::CheckXMLFavorites==> Failure: %s", mutex.error().message.c_str());
    return 0;
  }
  sys::NamedMutexLock lock(*mutex, sys::kInfinite);
  if (!lock.owns()) return 0;

  std::string parent;
  CUtility::SplitPathToString(parent, work_folder, kSplitCutAtLast);
  const std::string shared = parent + "/Default";
  const std::string temp = shared + "/Temp";
  if (!CUtility::EnsureDirectoryExists(parent) || !CUtility::EnsureDirectoryExists(shared) ||
      !CUtility::EnsureDirectoryExists(temp)) {
    return 0;
  }
  const std::string name = FavoritesFileName(kind);
  // A kind with no file counts as done, after the folders were made.
  if (name.empty()) return 1;
  const std::string file = temp + "/" + name;

  // Any existing entry of that name skips creation, so a present file is never replaced by the
  // default.
  if (::access(file.c_str(), F_OK) != 0) {
    const DefaultFavorite folder = DefaultFavoriteFolder(kind);
    CXML list;
    list.AddPair("CurrentFolder", "FAVORITES");
    list.AddFile(kKindFolder, folder.path, 0, folder.title.c_str(), nullptr, nullptr);
    list.Save(file);
  }

  std::string line;
  // A file that fails to load is left as it is, and one already carrying "standalone" is not
  // rewritten, so repeated calls leave it byte for byte.
  if (FirstLine(file, line) && line.find("standalone") == std::string::npos) {
    CXML legacy;
    if (legacy.Load(file, 1)) legacy.Save(file);
  }
  return 1;
}

}  // namespace qbx::common
