#pragma once
// CAddStationThread: the station-name dialog on the user-interface thread. Each call
// returns once the dialog is shown and filled; the dialog stays until the user ends it.
#include <memory>
#include <string>

namespace radio {

class PlaylistFile;

class CAddStationThread {
 public:
  static void ShowError(int code);
  // note: a line shown below the list ("" for none).
  static void ShowList(std::shared_ptr<PlaylistFile> playlist, const std::string& category,
                       const std::string& note = {});
};

}  // namespace radio
