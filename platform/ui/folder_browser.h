#pragma once
// The shell's folder browser: file-system folders only.
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace qbx::ui {

struct FolderBrowse {
  std::string caption;
  std::string prompt;         // shown as the dialog's label; may be empty
  std::string root;           // empty: the whole file system
  std::string start;          // selected when the browser opens
  bool status_text = false;   // a status line showing the folder under the selection
  // Asked at each selection change; OK is enabled only for folders it accepts.
  std::function<bool(const std::string&)> accept;
};

// The chosen folder, or nullopt when the user cancels or the choice is no folder.
std::optional<std::string> browse_for_folder(QWidget* owner, const FolderBrowse& options);

}  // namespace qbx::ui
