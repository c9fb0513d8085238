/*
 * Sets up the shared data on a first start. When the data root is missing it creates it, copies
 * the program's users and image trees into it, writes one station file for each default station
 * into the radio category folder, and writes the favourites document while holding the named
 * favourites mutex. If the data root already exists the run stops after logging, so later starts
 * change nothing. The version check decides which favourites file is written and which folder path
 * it names.
 */
#include "startsvc/process/first_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/base/ci_path.h"
#include "platform/sys/folders.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/os_version.h"
#include "platform/sys/unique_fd.h"
#include "startsvc/core/log.h"
#include "startsvc/process/default_stations.h"

#ifndef QBX_RADIO_HOST
// Used when the build names no host or first port; station i streams from port
// QBX_RADIO_FIRST_PORT + i.
#define QBX_RADIO_HOST "radio.invalid"
#endif
#ifndef QBX_RADIO_FIRST_PORT
#define QBX_RADIO_FIRST_PORT 8000
#endif

namespace fs = std::filesystem;

namespace qbx::startsvc {
namespace {


// Any major version above 5 selects the later layout in FirstRun.
bool is_vista_or_later() { return sys::windows_major_version() > 5; }

std::string join(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

// The favourites file's fixed entry, as first written in June 2007.
constexpr char kFolderTitle[] = "Shared Radio";
constexpr char kFolderDate[] = "1182433207640";
constexpr char kFolderDateString[] = "2007/6/21 13:40";

// Escapes only &, < and >, which is enough for element text; quotes pass through because the
// result goes into the PATH element and never into an attribute.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Creates or empties the file and writes the text; false on any failure.
bool write_new_file(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail on a link at the name, so a write is never sent on to another
  // file; O_TRUNC empties a file that is already there.
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return false;
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also stops the loop, so it cannot spin.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void copy_tree(const std::string& own_folder, const char* name, const std::string& data_root) {
  // The log line is written before the check, so it appears even when there is no such folder to
  // copy.
  std::string source = base::resolve_ci(own_folder, name);
  LogMessage("Move %s ==> %s", source.c_str(), data_root.c_str());
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return;
  // The tree lands under the data root with the source's last name; the copy recurses, overwrites
  // files already there and copies links as links, and any error goes into ec and is ignored.
  fs::copy(source, fs::path(data_root) / fs::path(source).filename(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
           ec);
}

}  // namespace

std::string default_station_link(std::size_t index) {
  // Index 0 gets QBX_RADIO_FIRST_PORT itself, so with the fallback of 8000 the last of the 19
  // stations, index 18, uses port 8018.
  return "http://" + std::string(QBX_RADIO_HOST) + ":" + std::to_string(QBX_RADIO_FIRST_PORT + index) + "/";
}

std::string data_root_path() { return sys::data_root_folder(); }

std::string radio_favourites_document(const std::string& folder_path) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") +
         "<Root CurrentFolder=\"FAVORITES\"><FOLDER><TITLE>" + kFolderTitle + "</TITLE><PATH>" +
         xml_text(folder_path) + "</PATH><DATE>" + kFolderDate + "</DATE><DATESTRING>" + kFolderDateString +
         "</DATESTRING></FOLDER></Root>";
}

void FirstRun(const std::string& own_folder) {
  const bool vista = is_vista_or_later();
  std::string data_root = data_root_path();
  // With no data root there is nothing to set up, and nothing is logged.
  if (data_root.empty()) return;
  LogMessage("DOC path=%s", data_root.c_str());
  std::error_code ec;
  bool exists = fs::exists(data_root, ec);
  if (vista) {
    LogMessage(exists ? "VISTA DOC path found" : "VISTA DOC path not found");
  } else {
    LogMessage(exists ? "NON Vista DOC path found" : "NON Vista DOC path not found");
  }
  // An existing data root means an earlier run did the work, so nothing below is redone.
  if (exists) return;

  // The public users folder is the system's own; the data root is ours to make.
  if (vista) sys::special_folder(sys::SpecialFolder::UsersPublic, true);
  // A failed mkdir stops the setup, so nothing is copied into a folder this run did not make.
  if (::mkdir(data_root.c_str(), 0755) != 0) return;

  copy_tree(own_folder, "users", data_root);
  copy_tree(own_folder, "image", data_root);

  std::string radio = sys::shared_radio_folder();
  if (radio.empty()) return;
  if (!vista) LogMessage("Radio path=%s", radio.c_str());
  // The results of both mkdir calls are ignored: an existing folder is fine, and any other failure
  // shows only as station writes that fail.
  std::string category = join(radio, kRadioCategory);
  ::mkdir(radio.c_str(), 0755);
  ::mkdir(category.c_str(), 0755);

  for (std::size_t i = 0; i < kDefaultStations.size(); ++i) {
    // A station file that fails to be written is skipped, and the others are still written.
    write_new_file(join(category, kDefaultStations[i]), default_station_link(i));
  }

  std::string favourites;
  std::string folder_path;
  // The later layout writes the favourites under the data root and points them at the radio
  // folder; the earlier one writes them under the program folder and points them at the category
  // folder.
  if (vista) {
    favourites = join(base::resolve_ci(data_root, "Users/Default/Temp"), kRadioFavouritesName);
    folder_path = radio;
  } else {
    favourites = join(base::resolve_ci(own_folder, "users/Default/Temp"), kRadioFavouritesName);
    folder_path = category;
  }
  // The favourites file is written only while the named favourites mutex is held; if the mutex
  // cannot be opened or taken, the file is not written.
  auto mutex = sys::NamedMutex::open(kFavouritesMutex);
  if (!mutex) return;
  sys::NamedMutexLock lock(*mutex, sys::kInfinite);
  if (!lock.owns()) return;
  write_new_file(favourites, radio_favourites_document(folder_path));
}

}  // namespace qbx::startsvc
