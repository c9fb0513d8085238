/*
 * Tracks what the box is doing from the commands the I/O thread sends and the acknowledges the box
 * returns, and filters host keys against that state. RequestChangeState and ChangeState record the
 * current item under lock_. An acknowledge goes to Acknowledge, which picks the new state under
 * lock_, queues commands through StateActions and collects page calls, which are posted only after
 * the lock is dropped. FilterKey, on the host thread, turns keys into box commands. The flags live
 * in the main object's ControlValues while one is attached, else in this object's atomics.
 */
#include "uiengine/state_machine.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "platform/base/byte_order.h"
#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "uiengine/box/control_values.h"
#include "uiengine/page/page_call_worker.h"
#include "uiengine/state_machine_keys.h"

namespace qbx::uiengine {
namespace {

namespace dm = dongle_msg;
using namespace state_keys;

// An acknowledge error that, while a playlist plays, clears it, pops up its status text and
// returns to the menu.
constexpr int kStreamingServerFailed = 20;

// Text after the last dot, only when that dot follows the last slash or backslash, upper-cased in
// ASCII: "d.v/clip.mpg" gives "MPG", "d.v/clip" gives "".
std::string UpperExtension(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return extension;
}

// The match is exact on the whole extension: "x.Mpeg" is video, "x.mp4" is not. The dash in
// "DVR-MS" survives UpperExtension.
bool IsVideo(const std::string& path) {
  static constexpr const char* kVideo[] = {"MPG", "MPEG", "AVI", "WMV", "MP2", "DVR-MS", "DAT", "CHN"};
  const std::string extension = UpperExtension(path);
  for (const char* v : kVideo) {
    if (extension == v) return true;
  }
  return false;
}
bool IsMusic(const std::string& path) {
  const std::string extension = UpperExtension(path);
  return extension == "MP3" || extension == "WMA";
}
bool IsRadio(const std::string& path) { return UpperExtension(path) == "QBX"; }

// Text after the last slash or backslash, or the whole path when there is none.
std::string FileName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CStateMachine::CStateMachine() = default;

CStateMachine::~CStateMachine() { Uninitialize(); }

// Clears any earlier attachment first. Setting released_ to false arms the video-start pause, so
// it really waits.
int CStateMachine::Initialize(StateActions* main) {
  Uninitialize();
  std::lock_guard lock(lock_);
  ack_count_ = 0;
  state_ = QUORVALE_STATE_MENU;
  {
    std::lock_guard pause(pause_mutex_);
    released_ = false;
  }
  main_ = main;
  return 1;
}

int CStateMachine::Uninitialize() {
  {
    // Wakes a video start's pause first, so the I/O thread leaves soon.
    std::lock_guard pause(pause_mutex_);
    released_ = true;
  }
  pause_wake_.notify_all();
  std::lock_guard lock(lock_);
  PlayList_Clear();
  state_ = QUORVALE_STATE_MENU;
  paused_ = 0;
  last_play_opcode_ = 0;
  // With main_ null, ChangeState and FilterKey return 1 without acting, and Acknowledge stops
  // posting page calls.
  main_ = nullptr;
  return 1;
}

int CStateMachine::GetState() const { return state_; }
int CStateMachine::StateCopy() const { return state_copy_; }
void CStateMachine::ClearStateCopy() { state_copy_ = 0; }

// Null while detached, which sends each flag accessor to the object's own atomics.
ControlValues* CStateMachine::Shared() const {
  StateActions* main = Main();
  return main ? &main->SharedValues() : nullptr;
}

std::uint32_t CStateMachine::KeyLockStart() const {
  ControlValues* v = Shared();
  return v ? v->key_lock_start.load() : key_lock_start_.load();
}
int CStateMachine::KeyLockLimit() const {
  ControlValues* v = Shared();
  return v ? v->key_lock_limit.load() : key_lock_limit_.load();
}
// Writes only one of the two stores. Values set while detached are not carried over when a main
// object attaches.
void CStateMachine::SetKeyLock(std::uint32_t start, int limit_seconds) {
  if (ControlValues* v = Shared()) {
    v->key_lock_start = start;
    v->key_lock_limit = limit_seconds;
    return;
  }
  key_lock_start_ = start;
  key_lock_limit_ = limit_seconds;
}
int CStateMachine::ResumeMenuFlag() const {
  ControlValues* v = Shared();
  return v ? v->resume_menu.load() : resume_menu_.load();
}
void CStateMachine::SetResumeMenuFlag(int on) {
  if (ControlValues* v = Shared()) {
    v->resume_menu = on;
  } else {
    resume_menu_ = on;
  }
}
int CStateMachine::EnterFlag() const {
  ControlValues* v = Shared();
  return v ? v->enter_flag.load() : enter_flag_.load();
}
void CStateMachine::SetEnterFlag(int on) {
  if (ControlValues* v = Shared()) {
    v->enter_flag = on;
  } else {
    enter_flag_ = on;
  }
}
int CStateMachine::DvrFlag() const {
  ControlValues* v = Shared();
  return v ? v->dvr_flag.load() : dvr_flag_.load();
}
void CStateMachine::SetDvrFlag(int on) {
  if (ControlValues* v = Shared()) {
    v->dvr_flag = on;
  } else {
    dvr_flag_ = on;
  }
}

std::string CStateMachine::CurrentMediaPath() const {
  if (ControlValues* v = Shared()) return v->CurrentMediaPath();
  std::lock_guard lock(path_mutex_);
  return current_media_path_;
}
void CStateMachine::SetCurrentMediaPath(const std::string& path) {
  if (ControlValues* v = Shared()) {
    v->SetCurrentMediaPath(path);
    return;
  }
  std::lock_guard lock(path_mutex_);
  current_media_path_ = path;
}
// Always the own field. Acknowledge reads it when the current item is empty.
void CStateMachine::SetMediaPathCopy(const std::string& path) {
  std::lock_guard lock(path_mutex_);
  media_path_copy_ = path;
}

// True when the full ms elapsed unreleased; false as soon as released_ is set, at once if it
// already is.
bool CStateMachine::PauseUnlessReleased(int ms) {
  std::unique_lock lock(pause_mutex_);
  return !pause_wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return released_; });
}

void CStateMachine::Send(StateActions* main, StateCommand command) { main->SendStateCommand(command); }

void CStateMachine::Send(StateActions* main, int command, const std::string& path) {
  StateCommand record;
  record.command = command;
  record.path = path;
  main->SendStateCommand(record);
}

void CStateMachine::ShowMenu(int on) {
  if (StateActions* main = Main()) ShowMenuOn(main, on);
}

void CStateMachine::ShowMenuOn(StateActions* main, int on) {
  // Hiding the menu during video turns the busy icon off first.
  if (!on && state_ == QUORVALE_STATE_PLAY) Send(main, kCommandBusyIconOff);
  StateCommand menu;
  menu.command = dm::RDC_MENU;
  menu.has_menu = true;
  menu.menu = {on ? dm::MENU_ON : dm::MENU_OFF, 0};
  Send(main, menu);
}

int CStateMachine::RequestChangeState(const BoxCommand& command) {
  dm::Record message{};
  message[dm::kType] = dm::rfbDongleCommand;
  // Only the low byte is kept as the opcode: 100 stays 100, 0x1FF becomes 0xFF.
  message[dm::kOpCode] = static_cast<std::uint8_t>(command.command & 0xFF);
  return ChangeState(message, &command.path);
}

// A command replaces current_item_ (empty when path is null), and a stop while a playlist plays
// clears the list. An acknowledge goes to Acknowledge. Any other type only refreshes state_copy_.
int CStateMachine::ChangeState(const dm::Record& message, const std::string* path) {
  StateActions* main = Main();
  if (!main) return 1;
  if (message[dm::kType] == dm::rfbDongleCommand) {
    std::lock_guard lock(lock_);
    current_item_ = path ? *path : std::string();
    if (message[dm::kOpCode] == dm::RDC_STOP && PlaylistPlaysLocked()) PlayList_Clear();
  } else if (message[dm::kType] == dm::rfbDongleAck) {
    Acknowledge(main, message);
  }
  state_copy_ = state_.load();
  return 1;
}

// Media and radio release the box lock at once. In video the count stops at 2, so the second call
// and every later one release it; the video start resets the count. The key lock restarts in every
// state.
void CStateMachine::EndLocks(StateActions* main) {
  const int state = state_;
  if (state == QUORVALE_STATE_MEDIA || state == QUORVALE_STATE_RADIO) {
    main->ReleaseBoxLock();
    base::debug_output("UNLOCK#4");
  } else if (state == QUORVALE_STATE_PLAY) {
    if (ack_count_ < 2) ++ack_count_;
    if (ack_count_ == 2) {
      main->ReleaseBoxLock();
      base::debug_output("---RELEASE LOCK*");
    }
  }
  SetKeyLock(base::tick_count(), kUnlockKeyLockSeconds);
  SetResumeMenuFlag(0);
}

void CStateMachine::Acknowledge(StateActions* main, const dm::Record& message) {
  const int opcode = message[dm::kOpCode];
  const int error = message[dm::kError];
  // The receive loop has already turned the params into host order.
  std::uint32_t param = 0;
  // memcpy because the parameter need not be aligned in the record.
  std::memcpy(&param, message.data() + dm::kParam, sizeof param);
  std::vector<PageCall> calls;
  bool asked_resume = false;
  bool video_start = false;
  {
    std::lock_guard lock(lock_);
    const std::string item = current_item_;
    const int arrived = state_;
    bool end_locks = false;

    // The failure branch covers a nonzero error or any parameter other than NONE or RESUME. In
    // video without the playlist case it does nothing.
    if (error != 0 || (param != dm::EOP_NONE && param != dm::EOP_RESUME)) {
      if (PlaylistPlaysLocked() && error == kStreamingServerFailed) {
        PlayList_Clear();
        calls.push_back({"DisplayPopupMessage", StatusText(kStreamingServerFailed), "1", ""});
        ShowMenuOn(main, 1);
        state_ = QUORVALE_STATE_MENU;
      } else if (arrived != QUORVALE_STATE_PLAY) {
        if (arrived == QUORVALE_STATE_MENU) {
          SetKeyLock(base::tick_count(), kPopupKeyLockSeconds);
          SetResumeMenuFlag(0);
          calls.push_back({"DisplayPopupMessage", StatusText(error), "1", ""});
        }
        Send(main, kCommandBusyIconOff);
      }
    } else if (param == dm::EOP_RESUME) {
      if (playlist_.size() > 1) {
        const int size = static_cast<int>(playlist_.size());
        // The position is clamped to 1..size: position 0 of three items plays item 1, position 5
        // plays item 3.
        const int at = position_ < 1 ? 1 : (position_ > size ? size : position_);
        Send(main, kCommandPlayLocked, playlist_[at - 1]);
        if (arrived == QUORVALE_STATE_PLAY) trick_mode_ = kTrickNormal;
      } else {
        // With one item or none, the page asks whether to resume. The box's key-lock copies are
        // deleted, and the common end adds no notify.
        SetResumeMenuFlag(1);
        common::delete_every_copy(std::string(common::kKeyLockPrefix) + common::CUtilityTcp::BoxIdentity());
        calls.push_back({"DisplayResumeQuestion", item, "", ""});
        asked_resume = true;
      }
    } else if (arrived == QUORVALE_STATE_MENU) {
      if (opcode == dm::RDC_PLAY || opcode == dm::RDC_REWD || opcode == dm::RDC_FFWD) {
        std::string tested = item;
        // A play request may have left its path only in the copy.
        if (tested.empty()) {
          std::lock_guard paths(path_mutex_);
          tested = media_path_copy_;
        }
        if (IsVideo(tested)) {
          SetMediaPathCopy(std::string());
          state_ = QUORVALE_STATE_PLAY;
          trick_mode_ = kTrickNormal;
          char line[64];
          std::snprintf(line, sizeof line, "TICK %d (D=%d)", static_cast<int>(base::tick_count()), DvrFlag());
          base::debug_output(line);
          base::debug_output("---SHOWMENU");
          // Restarts the count, so EndLocks releases the lock from the second acknowledge of this
          // video on.
          ack_count_ = 0;
          Send(main, kCommandBusyIconOff);
          ShowMenuOn(main, 0);
          // The pause itself waits until lock_ is dropped.
          video_start = true;
        } else {
          // A non-video item goes to radio for a QBX file, else to media.
          state_ = IsRadio(tested) ? QUORVALE_STATE_RADIO : QUORVALE_STATE_MEDIA;
          Send(main, kCommandBusyIconOff);
        }
      }
    } else {
      // Every acknowledge in a non-menu state ends in EndLocks.
      end_locks = true;
      if (opcode == dm::RDC_STOP) {
        if (arrived != QUORVALE_STATE_PLAY) Send(main, kCommandBusyIconOff);
        if (PlaylistPlaysLocked()) {
          // While a playlist plays, a stop moves to the next item instead of returning to the
          // menu.
          Send(main, kCommandPlay, NextItemLocked());
          if (arrived == QUORVALE_STATE_PLAY) trick_mode_ = kTrickNormal;
        } else {
          if (arrived == QUORVALE_STATE_PLAY) {
            trick_mode_ = kTrickStopped;
            main->StopOSD();
            Send(main, dm::RDC_STOP);
            ShowMenuOn(main, 1);
          }
          state_ = QUORVALE_STATE_MENU;
        }
      } else if (opcode == dm::RDC_PLAY) {
        if (arrived == QUORVALE_STATE_PLAY) {
          if (IsMusic(item)) {
            ShowMenuOn(main, 1);
            state_ = QUORVALE_STATE_MEDIA;
          } else if (IsRadio(item)) {
            ShowMenuOn(main, 1);
            state_ = QUORVALE_STATE_RADIO;
          }
        } else if (IsVideo(item)) {
          ShowMenuOn(main, 0);
          state_ = QUORVALE_STATE_PLAY;
        } else if (arrived == QUORVALE_STATE_MEDIA && IsRadio(item)) {
          ShowMenuOn(main, 1);
          state_ = QUORVALE_STATE_RADIO;
        } else if (arrived == QUORVALE_STATE_RADIO && IsMusic(item)) {
          ShowMenuOn(main, 1);
          state_ = QUORVALE_STATE_MEDIA;
        }
      }
    }

    if (error == 0) {
      // These values feed VK_F6: it resumes with last_play_opcode_ while paused_ is set. Only
      // acknowledges change them.
      if ((opcode == dm::RDC_PLAY && param == 0) || opcode == dm::RDC_REWD || opcode == dm::RDC_FFWD) {
        last_play_opcode_ = opcode;
        paused_ = 0;
      } else if (opcode == dm::RDC_PAUSE) {
        paused_ = 1;
      }
    }

    // The common end.
    if (!asked_resume && error == 0) {
      if (opcode == dm::RDC_PLAY && param == 0) {
        calls.push_back({"OnNotify", "1", FileName(item), ""});
        // Media and radio release their locks on a plain play even when it arrived from the menu.
        if (state_ == QUORVALE_STATE_MEDIA || state_ == QUORVALE_STATE_RADIO) end_locks = true;
      } else if (opcode == dm::RDC_STOP) {
        calls.push_back({"OnNotify", "2", "", ""});
      }
    }
    if (end_locks) EndLocks(main);
  }

  // Page calls wait for the host's thread, which may be waiting for our lock; they run on
  // the engine's page-call thread, so the box's messages go on being read meanwhile.
  if (video_start) {
    // Runs outside lock_, so FilterKey and ChangeState are not held up; Uninitialize cuts it
    // short.
    PauseUnlessReleased(video_start_pause_ms_);
    base::debug_output("---HERE WE GO");
  }
  for (PageCall& call : calls) {
    // Re-checked each time, so a detach during the pause stops the remaining calls.
    if (!Main()) break;
    main->PostPageScriptViaHost(std::move(call));
  }
}

int CStateMachine::FilterKey(int key) {
  StateActions* main = Main();
  if (!main) return 1;
  std::string page, active;
  main->GetWebPageInfo(&page, &active);
  // The page name and the focused id are upper-cased, so the comparisons below ignore case.
  for (std::string* text : {&page, &active}) {
    for (char& c : *text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  // Read before the lock: the settings' own lock may be held across a box exchange.
  const std::int32_t skip_interval = key == VK_F11 || key == VK_F12 ? main->Settings().SkipInterval : 0;
  const bool slide_show = active == "FRAMESLIDESHOW";
  const bool pictures = page == "PICTURES";

  std::lock_guard lock(lock_);
  const int state = state_;
  switch (key) {
    // In video, F6 toggles the paused trick mode and restores the mode before it. The box is told
    // after that, except during a slide show, where the page gets the key.
    case VK_F6: {
      if (state == QUORVALE_STATE_PLAY) {
        if (trick_mode_ != kTrickPaused) {
          trick_before_pause_ = trick_mode_.load();
          trick_mode_ = kTrickPaused;
        } else {
          trick_mode_ = trick_before_pause_.load();
        }
      }
      if (slide_show) return 1;
      if (paused_) {
        const int last = last_play_opcode_;
        // While paused, F6 resends the last play, forward or rewind to resume, and sends nothing
        // if none was recorded.
        if (last == dm::RDC_PLAY || last == dm::RDC_FFWD || last == dm::RDC_REWD) Send(main, last);
      } else {
        Send(main, dm::RDC_PAUSE);
      }
      return 0;
    }
    case VK_F7:
      // A picture slide show keeps F7 for the page.
      if (pictures && slide_show) return 1;
      Send(main, dm::RDC_STOP);
      trick_mode_ = kTrickStopped;
      main->StopOSD();
      return 0;
    case VK_F10:
      Send(main, dm::RDC_MUTE);
      return 0;
    case VK_F15:
    case VK_F13:
      // F15 steps forward and F13 back, only while a playlist plays; otherwise they fall through
      // to the state checks.
      if (PlaylistPlaysLocked()) {
        StepPlaylist(main, key == VK_F15 ? 1 : -1);
        return 0;
      }
      break;
    default:
      break;
  }

  // During video every key is consumed, whether mapped or not.
  if (state == QUORVALE_STATE_PLAY) {
    if (key == VK_F5) {
      Send(main, dm::RDC_PLAY);
      trick_mode_ = kTrickNormal;
    } else if (key == VK_F8) {
      // Repeated presses do not resend a rewind that is already running.
      if (trick_mode_ != kTrickRewind) {
        Send(main, dm::RDC_REWD);
        trick_mode_ = kTrickRewind;
      }
    } else if (key == VK_F9) {
      if (trick_mode_ != kTrickForward) {
        Send(main, dm::RDC_FFWD);
        trick_mode_ = kTrickForward;
      }
    } else if (key == VK_LEFT || key == VK_Z) {
      Send(main, dm::RDC_VOLDN);
    } else if (key == VK_RIGHT || key == VK_A) {
      Send(main, dm::RDC_VOLUP);
    } else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) {
      StateCommand jump;
      jump.command = dm::RDC_PLAY;
      jump.has_params = true;
      // The jump parameter is ten times the digit: NUMPAD3 sends 30.
      jump.params = {dm::EOP_JUMPOFF, static_cast<std::uint32_t>(10 * (key - VK_NUMPAD0)), 0, 0, 0, 0};
      Send(main, jump);
      trick_mode_ = kTrickNormal;
    } else if (key == VK_F12 || key == VK_F11) {
      main->StopOSD();
      StateCommand skip;
      skip.command = dm::RDC_PLAY;
      skip.has_params = true;
      skip.params = {key == VK_F12 ? dm::EOP_SKIPFWD : dm::EOP_SKIPRWD,
                     static_cast<std::uint32_t>(skip_interval), 0, 0, 0, 0};
      Send(main, skip);
    }
    return 0;
  }
  // Media and radio swallow rewind and forward.
  if ((state == QUORVALE_STATE_MEDIA || state == QUORVALE_STATE_RADIO) && (key == VK_F8 || key == VK_F9)) return 0;
  // The arrows become volume only on the pictures page with the slide show or a picture focused;
  // otherwise the page gets them.
  const bool volume_target = pictures && (slide_show || active == "FRAMEPICTURE");
  if (key == VK_RIGHT || key == VK_A || key == VK_LEFT || key == VK_Z) {
    if (!volume_target) return 1;
    Send(main, key == VK_RIGHT || key == VK_A ? dm::RDC_VOLUP : dm::RDC_VOLDN);
    return 0;
  }
  return 1;
}

}  // namespace qbx::uiengine
