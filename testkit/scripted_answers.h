#pragma once
// Scripted answers for tests: answers queued for message boxes, folder pickers and modal
// dialogs, so that nothing waits for a person, and a log of every box shown and every beep.
// Nothing is queued or logged unless a test turns them on.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win_types.h"

namespace qbx::ui {
class Dialog;
}

namespace qbx::ui::testing {

struct ShownBox {
  std::string text;
  std::string title;
  UINT icon;  // the MB_ICON* bits of the box's flags
};

// On: boxes, pickers and modal dialogs take queued answers (or their defaults) and are
// never shown. Off (the default): everything is shown to the user and nothing is logged.
void enable(bool on);
bool enabled();

// The next box's answer (IDOK, IDYES, ...). Without one, a box answers its first button.
void queue_box_answer(int answer);
// The next folder picker's or Open dialog's choice; nullopt cancels. Without one, they are
// cancelled.
void queue_folder(std::optional<std::string> folder);
// Runs instead of the next modal dialogs (it may read the dialog's controls); its
// result is DoModal's. Without one, a modal dialog answers IDOK at once.
void set_modal_hook(std::function<int(Dialog&)> hook);

std::vector<ShownBox> shown_boxes();
std::vector<UINT> beeps();
// Titles of the modal dialogs run.
std::vector<std::string> shown_dialogs();
// Forgets the queues, the hook and the logs.
void reset();

}  // namespace qbx::ui::testing
