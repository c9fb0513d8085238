/*
 * Runs the folder browser with the picker's caption, prompt, root, initial folder and status-text
 * flag, and stores the chosen path for GetPath.
 */
#include "tools/offlinetranscode/folder_picker.h"

#include "platform/ui/folder_browser.h"

CFolderPicker::CFolderPicker(QWidget* owner) : owner_(owner) {}

BOOL CFolderPicker::AcceptSelection(const std::string&) { return 1; }

BOOL CFolderPicker::DoModal() {
  std::string start = m_strInitial;
  // One trailing slash or backslash is dropped, but a lone "/" is kept as the root.
  if (start.size() > 1 && (start.back() == '/' || start.back() == '\\')) start.pop_back();
  const qbx::ui::FolderBrowse options{
      m_strCaption, m_strPrompt, m_strRoot, start, m_bStatusText != 0,
      [this](const std::string& path) { return AcceptSelection(path) != 0; }};
  const auto chosen = qbx::ui::browse_for_folder(owner_, options);
  if (!chosen) return 0;
  m_strPath = *chosen;
  m_iImage = 0;
  return 1;
}
