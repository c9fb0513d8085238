/*
 * Opens the station-name dialog through work run on the user-interface thread: one path shows an
 * error code, the other fills the list from a playlist under a category, with an optional note.
 */
#include "controls/radio/add_station_thread.h"

#include "controls/radio/playlist_file.h"
#include "controls/radio/station_name_dlg.h"
#include "platform/ui/ui_thread.h"

namespace radio {

void CAddStationThread::ShowError(int code) {
  qbx::ui::run_on_ui_thread([code] {
    auto* dlg = new CStationName();
    // Both paths call Init before filling the dialog and before showing it.
    dlg->Init();
    dlg->ShowError(code);
    dlg->show();
  });
}

void CAddStationThread::ShowList(std::shared_ptr<PlaylistFile> playlist, const std::string& category,
                                 const std::string& note) {
  qbx::ui::run_on_ui_thread([&] {
    auto* dlg = new CStationName();
    dlg->Init();
    dlg->FillList(std::move(playlist), category);
    if (!note.empty()) dlg->ShowNote(note);
    dlg->show();
  });
}

}  // namespace radio
