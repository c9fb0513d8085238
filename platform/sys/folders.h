#pragma once
// Special folders, all below one root (QBX_ROOT), and the runtime folder of named objects.
#include <string>

namespace qbx::sys {

enum class SpecialFolder {
  CommonAppData,    // shared application data
  CommonDocuments,  // shared documents
  Personal,         // the user's documents
  MyMusic,
  MyVideos,
  MyPictures,
  AppData,          // the user's application data
  LocalAppData,
  Desktop,
  ProgramFiles,
  UsersPublic,      // the shared users folder of later Windows versions
  CommonMusic,      // shared music, videos and pictures
  CommonVideo,
  CommonPictures,
};

// QBX_ROOT, else $XDG_DATA_HOME/quorvale (or ~/.local/share/quorvale).
std::string root_folder();
// The folder's path below the root (no trailing "/"); created when create is true, and
// empty when it cannot be made.
std::string special_folder(SpecialFolder folder, bool create = false);
// The one radio folder all programs share: "Shared Radio" in the public users folder on
// version 6, in the common documents before; its parent is asked with create. "" when
// that cannot be made.
std::string shared_radio_folder();
// The system's data root, "Tranwick Quorvale" in the public users folder on version 6,
// in the common application data before; "" when the system gives no folder for it.
std::string data_root_folder();
// Named mutexes, events and the default atom table live here: systemd's RUNTIME_DIRECTORY,
// else $TMPDIR/qbx-<uid> (created with mode 0700). One that is not a real folder of this
// user with mode 0700 is never used: the first private one of $TMPDIR/qbx-<uid>-fallback,
// $XDG_RUNTIME_DIR/qbx (when that is the user's private folder) and
// ~/.cache/quorvale/run (every level the user's, written by nobody else; a link there is
// followed when every level of where it leads is the user's or root's, written by nobody
// else) takes its place (a fresh private folder when all are taken), is logged with why
// each place was passed over, and is used by every later call of this process. "" when
// not even that can be made.
std::string runtime_folder();
// The folder runtime_folder() uses in place of one that was not private, "" when there is
// none. Process::spawn hands it to every child as RUNTIME_DIRECTORY, so that the programs
// this one starts meet in the same folder.
std::string replacement_runtime_folder();
// The folder a service keeps its state in: systemd's STATE_DIRECTORY (first entry), else "".
std::string state_folder();
// The temporary folder: $TMPDIR, else /tmp (no trailing "/").
std::string temp_folder();

}  // namespace qbx::sys
