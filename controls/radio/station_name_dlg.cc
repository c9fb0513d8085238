/*
 * Runs the station-name dialog: builds its controls from a template, lays a check grid over them,
 * and offers each title of a playlist as a row to be saved as a station file in the shared radio
 * folder. FillList reads the titles from the playlist file as INI data. OnOK loads the same file
 * again to get each checked row's link and calls write_station_file for it. Any failure switches
 * the dialog to error mode, where only the message and Exit remain.
 */
#include "controls/radio/station_name_dlg.h"

#include <QHeaderView>

#include "controls/radio/check_grid_ctrl.h"
#include "controls/radio/ini_file.h"
#include "controls/radio/playlist_file.h"
#include "controls/radio/station_files.h"
#include "platform/base/debug_log.h"
#include "platform/ui/message_box.h"

namespace radio {
namespace {

// These ids match the template entries below. kGrid has no template entry: the grid is created in
// the constructor and carries the id only as its object name.
constexpr int kMessage = 210;
constexpr int kGrid = 215;
constexpr int kPlaylistPath = 208;
constexpr int kSecondText = 209;
constexpr int kCategoryLabel = 213;
constexpr int kCategory = 211;
constexpr int kExit = 214;
// More rows than a 1 MiB playlist can hold are not looked for.
constexpr long kMaxRows = 65536;
// The grid in dialog units; the second text lies over its lower part.
constexpr int kGridX = 32;
constexpr int kGridY = 28;
constexpr int kGridWidth = 232;
constexpr int kGridHeight = 81;
constexpr int kSecondTextY = 90;

// Positions are in dialog units. The grid spans y 28 to 109 and the second text sits at 90, so the
// text stays hidden until ShowNote shrinks the grid.
qbx::ui::DialogTemplate station_template() {
  using qbx::ui::Control;
  return {CStationName::kResourceId,
          "Qbx Radio Station",
          295,
          175,
          {
              {kMessage, Control::Text, "Radio station name", 32, 9, 232, 8},
              {kPlaylistPath, Control::Text, "", 32, 49, 232, 8},
              {kSecondText, Control::Text, "", 31, kSecondTextY, 232, 8},
              {kCategoryLabel, Control::Text, "Category", 32, 115, 232, 8},
              {kCategory, Control::Edit, "", 32, 129, 232, 14},
              {IDOK, Control::DefPushButton, "OK", 66, 154, 50, 14},
              {IDCANCEL, Control::PushButton, "Cancel", 178, 154, 50, 14},
              {kExit, Control::PushButton, "Exit", 122, 154, 50, 14},
          },
          {}};
}

// Only a Yes answer replaces the file.
bool ask_replace_here(QWidget* owner) {
  return MessageBox(owner, code_text(kReplaceQuestion), "QbxRadio_MFC", MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

}  // namespace

// The grid is parented to the widget that holds the template's controls. Each control's object
// name is set to its numeric id so findChild can locate it by that string.
CStationName::CStationName(QWidget* parent) : qbx::ui::Dialog(station_template(), parent) {
  setObjectName("dialog205");
  QWidget* body = GetDlgItem(kMessage)->parentWidget();
  grid_ = new CCheckGridCtrl(body);
  grid_->setObjectName(QString::number(kGrid));
  grid_->setGeometry(DialogUnitsX(kGridX), DialogUnitsY(kGridY), DialogUnitsX(kGridWidth), DialogUnitsY(kGridHeight));
  for (int id : {kMessage, kSecondText, kCategory, IDOK, IDCANCEL, kExit}) GetDlgItem(id)->setObjectName(QString::number(id));
  GetDlgItem(kPlaylistPath)->hide();
  GetDlgItem(kSecondText)->hide();
  GetDlgItem(kExit)->hide();
  // Read once; if it is empty, every later write gives kCannotCreateFolder.
  shared_ = shared_radio_folder();
  setAttribute(Qt::WA_DeleteOnClose);
}

// The entry count is capped at kMaxRows, and zero or a negative count gives no rows. Row n-1 shows
// key "Title<n>", because the keys start at 1.
void CStationName::FillList(std::shared_ptr<PlaylistFile> playlist, const std::string& category) {
  playlist_ = std::move(playlist);
  SetDlgItemText(kPlaylistPath, playlist_->path());
  SetDlgItemText(kCategory, category);
  grid_->setColumnCount(2);
  grid_->setHorizontalHeaderLabels({"   ", "Radio Station Name"});
  grid_->setColumnWidth(0, 14);
  grid_->setColumnWidth(1, 280);
  const IniFile ini = IniFile::load(playlist_->path());
  const long count = std::min(ini.get_int("playlist", "numberofentries"), kMaxRows);
  if (count <= 0) qbx::base::debug_output("PlsList Zero Content");
  grid_->setRowCount(static_cast<int>(std::max(count, 0L)));
  for (long n = 1; n <= count; ++n)
    grid_->setItem(static_cast<int>(n - 1), 1, new QTableWidgetItem(QString::fromStdString(ini.get("playlist", "Title" + std::to_string(n)))));
  grid_->ResetFlags(grid_->rowCount());
}

// The grid's height becomes 90-2-28 = 60 units instead of 81, ending two units above the note.
void CStationName::ShowNote(const std::string& text) {
  SetDlgItemText(kSecondText, text);
  grid_->setGeometry(DialogUnitsX(kGridX), DialogUnitsY(kGridY), DialogUnitsX(kGridWidth),
                     DialogUnitsY(kSecondTextY - 2 - kGridY));
  GetDlgItem(kSecondText)->show();
}

// Hides the grid, the category controls, OK and Cancel, and shows Exit. The code is also stored in
// the "error_code" property.
void CStationName::ShowError(int code) {
  grid_->hide();
  for (int id : {kCategory, kCategoryLabel, IDOK, IDCANCEL}) GetDlgItem(id)->hide();
  GetDlgItem(kExit)->show();
  SetDlgItemText(kMessage, code_text(code));
  setProperty("error_code", code);
}

// Cancel and Exit both finish with code 1.
void CStationName::OnCommand(int id) {
  if (id == IDOK) OnOK();
  else if (id == IDCANCEL || id == kExit) Finish(1);
}

// Checked rows only, under the names as edited; every row is attempted and the first
// failure is shown.
void CStationName::OnOK() {
  const std::string category = GetDlgItemText(kCategory);
  // The playlist file is read again here. Without a playlist the INI is empty, so every link is
  // empty.
  const IniFile ini = playlist_ ? IniFile::load(playlist_->path()) : IniFile();
  int first_failure = kOk;
  for (int row = 0; row < grid_->rowCount(); ++row) {
    if (!grid_->IsChecked(row)) continue;
    const QTableWidgetItem* it = grid_->item(row, 1);
    const std::string name = it ? it->text().toStdString() : std::string();
    // Row r uses "File<r+1>", the same 1-based numbering as the titles in FillList.
    const std::string link = ini.get_whole("playlist", "File" + std::to_string(row + 1));
    qbx::base::debug_output(name);
    qbx::base::debug_output(link);
    const int code = write_station_file(shared_, name, category, link, [this] { return ask_replace_here(this); });
    // Later failures are still attempted but not reported; only the first code is shown.
    if (code != kOk && first_failure == kOk) first_failure = code;
  }
  if (first_failure != kOk) {
    ShowError(first_failure);
    return;
  }
  Finish(0);
}

// The playlist is released before EndDialog closes, and thereby deletes, the dialog.
void CStationName::Finish(int code) {
  exit_code_ = code;
  playlist_.reset();
  EndDialog(code);  // deleted on close; the playlist goes with it
}

}  // namespace radio
