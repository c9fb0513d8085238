/*
 * Keeps one process-wide test state behind a mutex: tests queue answers for message boxes and
 * folder pickers and set a modal hook, and the UI code takes the answers in the order queued.
 * Boxes, beeps and dialog titles are logged only while enabled. reset empties the queues, logs and
 * hook but leaves the on flag as it was.
 */
#include "platform/ui/test_hooks.h"

#include <deque>
#include <mutex>

namespace qbx::ui::testing {
namespace {

struct State {
  std::mutex lock;
  bool on = false;
  std::deque<int> box_answers;
  std::deque<std::optional<std::string>> folders;
  std::function<int(Dialog&)> modal;
  std::vector<ShownBox> boxes;
  std::vector<UINT> beeps;
  std::vector<std::string> dialogs;
};

State& state() {
  // A function-local static, so it is built on first use.
  static State s;
  return s;
}

}  // namespace

void enable(bool on) {
  std::lock_guard g(state().lock);
  state().on = on;
}

bool enabled() {
  std::lock_guard g(state().lock);
  return state().on;
}

void queue_box_answer(int answer) {
  std::lock_guard g(state().lock);
  state().box_answers.push_back(answer);
}

void queue_folder(std::optional<std::string> folder) {
  std::lock_guard g(state().lock);
  state().folders.push_back(std::move(folder));
}

void set_modal_hook(std::function<int(Dialog&)> hook) {
  std::lock_guard g(state().lock);
  state().modal = std::move(hook);
}

std::vector<ShownBox> shown_boxes() {
  std::lock_guard g(state().lock);
  return state().boxes;
}

std::vector<UINT> beeps() {
  std::lock_guard g(state().lock);
  return state().beeps;
}

std::vector<std::string> shown_dialogs() {
  std::lock_guard g(state().lock);
  return state().dialogs;
}

// The on flag is left unchanged; enable sets it.
void reset() {
  std::lock_guard g(state().lock);
  state().box_answers.clear();
  state().folders.clear();
  state().modal = nullptr;
  state().boxes.clear();
  state().beeps.clear();
  state().dialogs.clear();
}

std::optional<int> take_box_answer() {
  std::lock_guard g(state().lock);
  // nullopt means nothing is queued, so the caller falls back to its own answer.
  if (state().box_answers.empty()) return std::nullopt;
  int a = state().box_answers.front();
  state().box_answers.pop_front();
  return a;
}

bool take_folder(std::optional<std::string>* folder) {
  std::lock_guard g(state().lock);
  // false means nothing is queued, which differs from a queued nullopt that stands for a cancel.
  if (state().folders.empty()) return false;
  *folder = std::move(state().folders.front());
  state().folders.pop_front();
  return true;
}

void log_box(const ShownBox& box) {
  std::lock_guard g(state().lock);
  if (state().on) state().boxes.push_back(box);
}

void log_beep(UINT type) {
  std::lock_guard g(state().lock);
  if (state().on) state().beeps.push_back(type);
}

void log_dialog(const std::string& title) {
  std::lock_guard g(state().lock);
  if (state().on) state().dialogs.push_back(title);
}

// Returned without the lock, by reference to the stored hook.
const std::function<int(Dialog&)>& modal_hook() {
  // Read on the UI thread only, where tests set it.
  return state().modal;
}

}  // namespace qbx::ui::testing
