#pragma once
// What answers message boxes, pickers and modal dialogs when no person does: tests set one,
// and then nothing is shown. None is set in the programs.
#include <optional>
#include <string>

#include "platform/base/win_types.h"

namespace qbx::ui {

class Dialog;

class Answerer {
 public:
  virtual ~Answerer() = default;
  // A message box; its answer, or nullopt for the box's first button.
  virtual std::optional<int> box(const std::string& text, const std::string& caption, UINT icon) = 0;
  // A folder picker or Open dialog of this title; the choice, or nullopt for cancel.
  virtual std::optional<std::string> pick(const std::string& title) = 0;
  // A modal dialog, already initialised; DoModal's result.
  virtual int run_modal(Dialog& dialog) = 0;
  virtual void beep(UINT type) = 0;
};

// nullptr: a person answers again.
void set_answerer(Answerer* answerer);
Answerer* answerer();

}  // namespace qbx::ui
