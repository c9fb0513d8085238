/*
 * Replaces the real message boxes, folder pickers and modal dialogs with answers that tests queue
 * in advance. All of this lives in one process-wide State behind a single mutex, and every entry
 * point locks it. enable installs a static Scripted as the answerer or removes it. The Scripted
 * methods log each request first, then pop the next queued answer. Tests read the logs back as
 * copies and clear them with reset.
 */
#include "testkit/scripted_answers.h"

#include <deque>
#include <mutex>

#include "platform/ui/answerer.h"
#include "platform/ui/dialog.h"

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

// A function-local static, so it is built on first use and shared by all threads and tests in the
// process.
State& state() {
  static State s;
  return s;
}

// Answers from the queues, or the defaults; logs what was shown.
class Scripted final : public Answerer {
 public:
  std::optional<int> box(const std::string& text, const std::string& caption, UINT icon) override {
    std::lock_guard g(state().lock);
    state().boxes.push_back({text, caption, icon});
    // The request is logged even when no answer is queued. An empty queue returns nullopt and
    // leaves the default to the caller.
    if (state().box_answers.empty()) return std::nullopt;
    const int a = state().box_answers.front();
    state().box_answers.pop_front();
    return a;
  }
  std::optional<std::string> pick(const std::string& title) override {
    std::lock_guard g(state().lock);
    // Picker titles go into the same log as modal dialog titles.
    state().dialogs.push_back(title);
    if (state().folders.empty()) return std::nullopt;
    std::optional<std::string> folder = std::move(state().folders.front());
    state().folders.pop_front();
    return folder;
  }
  int run_modal(Dialog& dialog) override {
    // The hook is copied under the lock but called outside it. The mutex is not recursive, so a
    // hook that calls queue_box_answer or shown_boxes would deadlock otherwise.
    std::function<int(Dialog&)> hook;
    {
      std::lock_guard g(state().lock);
      state().dialogs.push_back(dialog.GetWindowText());
      hook = state().modal;
    }
    return hook ? hook(dialog) : 1;
  }
  void beep(UINT type) override {
    std::lock_guard g(state().lock);
    state().beeps.push_back(type);
  }
};

}  // namespace

void enable(bool on) {
  // Static, so the pointer given to set_answerer stays valid for the whole process.
  static Scripted scripted;
  std::lock_guard g(state().lock);
  state().on = on;
  set_answerer(on ? &scripted : nullptr);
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

// Leaves the on/off switch as it is; only the queues, the hook and the logs are cleared.
void reset() {
  std::lock_guard g(state().lock);
  state().box_answers.clear();
  state().folders.clear();
  state().modal = nullptr;
  state().boxes.clear();
  state().beeps.clear();
  state().dialogs.clear();
}

}  // namespace qbx::ui::testing
