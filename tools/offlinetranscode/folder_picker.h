#pragma once
// The folder picker of the Set Media Directory button: file-system folders only.
#include <string>

#include "platform/base/win_types.h"

class QWidget;

class CFolderPicker {
 public:
  explicit CFolderPicker(QWidget* owner = nullptr);
  virtual ~CFolderPicker() = default;

  // True with the chosen folder in m_strPath; false when the user cancels or the choice
  // is no file-system folder.
  BOOL DoModal();
  const std::string& GetPath() const { return m_strPath; }
  // Asked at each selection change; every folder is accepted.
  virtual BOOL AcceptSelection(const std::string& path);

  std::string m_strCaption;
  std::string m_strPath;
  std::string m_strRoot;     // empty: the whole file system
  std::string m_strInitial;  // selected when the picker opens
  std::string m_strPrompt;
  int m_iImage = 0;          // the image index of the choice (no images here)
  BOOL m_bStatusText = 0;

 private:
  QWidget* owner_;
};
