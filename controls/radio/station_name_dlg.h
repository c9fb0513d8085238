#pragma once
// CStationName: the station-name dialog (205). List mode shows the playlist's stations
// with a check box each and a category; error mode shows one message and Exit.
#include <memory>
#include <string>

#include "platform/ui/dialog.h"

namespace radio {

class CCheckGridCtrl;
class PlaylistFile;

class CStationName : public qbx::ui::Dialog {
 public:
  static constexpr int kResourceId = 205;
  explicit CStationName(QWidget* parent = nullptr);

  // List mode: the playlist's titles, every row checked.
  void FillList(std::shared_ptr<PlaylistFile> playlist, const std::string& category);
  void ShowError(int code);
  // A line below the list, which is hidden until then; the list ends above it.
  void ShowNote(const std::string& text);
  CCheckGridCtrl* grid() const { return grid_; }
  int exit_code() const { return exit_code_; }

 protected:
  void OnCommand(int id) override;
  void OnCancel() override { Finish(1); }

 private:
  void OnOK();
  void Finish(int code);

  CCheckGridCtrl* grid_ = nullptr;
  std::shared_ptr<PlaylistFile> playlist_;
  std::string shared_;
  int exit_code_ = 0;
};

}  // namespace radio
