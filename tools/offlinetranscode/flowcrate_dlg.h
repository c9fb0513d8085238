#pragma once
// The main dialog: lists the media files of a folder, transcodes the loaded one into the
// output folder through the transcoder object, shows the progress and keeps favourites.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "tools/offlinetranscode/output_file.h"
#include "itranscoder.h"

class CFlowcrateDlg : public qbx::ui::Dialog {
 public:
  // first_folder: the command line; empty for My Videos.
  CFlowcrateDlg(ITranscoder* transcoder, std::string first_folder, QWidget* parent = nullptr);
  ~CFlowcrateDlg() override;

  // The transcoder's data callback; the context is the dialog.
  static void OnTranscodedData(std::uint8_t* data, std::uint32_t length, std::uint8_t* context);

  enum { kIdle = 0, kTranscoding = 2 };
  int State() const { return m_nState; }
  bool TranscodeAll() const { return m_bTranscodeAll; }
  int LoadedEntry() const { return m_nLoaded; }
  const std::string& OutputFolder() const { return m_strOutputDir; }
  const std::string& ShownFolder() const { return m_strShownDir; }

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;
  void OnNotify(int id, qbx::ui::Notify code, int delta) override;
  void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnTimer(UINT_PTR id) override;
  void OnInitMenuPopup(int index) override;
  void OnSysCommand(int id) override;
  void OnCancel() override;

 private:
  void ShowAbout();
  void SetMediaDirectory(const std::string& folder);
  void OnSelchangeFiles();
  bool LoadEntry(int index);
  void ShowFileInfo(const std::string& path);
  void StartTranscode();
  void StopTranscode();
  // Ends a running transcode without touching the buttons.
  void EndTranscode();
  void MoveToFile(bool next);
  void OnDblclkFolders();
  void OnSetMediaDirectory();
  void OnChangeMode();
  void ShowSpecialFolder(int id);
  bool ModifyFavorite(bool add);
  void OnClearFavorites();
  bool RefusedPath(const std::string& path);

  ITranscoder* m_pTranscoder;
  std::string m_strCommandLine;
  LONGLONG m_llDuration = 0;
  int m_nLoaded = -1;
  UINT_PTR m_nTimer = 0;
  int m_nMode = 1;  // 1 source, 0 destination
  std::string m_strInputDir, m_strOutputDir, m_strShownDir, m_strMediaDir;
  std::string m_strOutputName;
  bool m_bAudio = false;
  std::vector<std::string> m_Favorites;

  int m_nState = kIdle;
  qbx::offline::OutputFile m_Output;
  bool m_bTranscodeAll = false;
  // The transcoder has run since the entry was loaded: load it again before a start,
  // so that the new file holds the stream from its beginning.
  bool m_bReloadBeforeStart = false;
  LONGLONG m_llShownPosition = -1;
};
