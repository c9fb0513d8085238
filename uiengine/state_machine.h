#pragma once
// Follows what the box is doing (menu, video, other media, radio) from the commands the
// engine sends and the acknowledges the box returns; owns the playlist (its half in
// music/state_machine_playlist.cc).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "uiengine/box/command_queue.h"
#include "uiengine/box/dongle_msg.h"
#include "uiengine/limits.h"
#include "uiengine/page/page_call_worker.h"
#include "uiengine/settings/settings_block.h"

namespace qbx::uiengine {

class ControlValues;

constexpr int QUORVALE_STATE_MENU = 1;
constexpr int QUORVALE_STATE_PLAY = 2;   // video
constexpr int QUORVALE_STATE_MEDIA = 3;  // music and other files
constexpr int QUORVALE_STATE_RADIO = 4;

// The command that plays a file, as the page and the playlist queue it.
constexpr int kCommandPlay = 1;
// Command numbers the state machine queues beyond the box's opcodes.
constexpr int kCommandBusyIconOff = 100;
constexpr int kCommandBusyIconOn = 101;
constexpr int kCommandPlayLocked = 102;

// Trick modes of a video.
constexpr int kTrickStopped = -1;
constexpr int kTrickNormal = 0;
constexpr int kTrickPaused = 1;
constexpr int kTrickForward = 2;
constexpr int kTrickRewind = 3;

// A command as the state machine asks for it: the path, and the menu payload or the
// six parameters when it carries them.
struct StateCommand {
  int command = 0;
  std::string path;
  bool has_menu = false;
  std::array<std::uint8_t, 2> menu{};
  bool has_params = false;
  std::array<std::uint32_t, 6> params{};
};

// What the state machine asks of the engine's main object.
class StateActions {
 public:
  virtual ~StateActions() = default;
  virtual int SendStateCommand(const StateCommand& command) = 0;
  virtual void StopOSD() = 0;
  virtual void ReleaseBoxLock() = 0;
  virtual void PostPageScriptViaHost(PageCall call) = 0;
  virtual int GetWebPageInfo(std::string* page_name, std::string* focused_id) = 0;
  virtual void SetContinueFlag(int on) = 0;
  virtual SettingsBlock Settings() = 0;
  // The values the state machine shares with the network module.
  virtual ControlValues& SharedValues() = 0;
};

// The pop-up text of a box status code.
const char* StatusText(int code);

class CStateMachine {
 public:
  CStateMachine();
  virtual ~CStateMachine();
  CStateMachine(const CStateMachine&) = delete;
  CStateMachine& operator=(const CStateMachine&) = delete;

  int Initialize(StateActions* main);
  int Uninitialize();
  // I/O thread: a command just taken from the queue, before it goes out.
  int RequestChangeState(const BoxCommand& command);
  // I/O thread: a command (type 4) or the box's acknowledge (type 7); path may be null.
  int ChangeState(const dongle_msg::Record& message, const std::string* path);
  // Host thread: 1 when the page should see the key, 0 when it was consumed.
  int FilterKey(int virtual_key);
  int GetState() const;
  // The state at the end of the last ChangeState, as SendCtrlMessage traces it; 0 after
  // each file request.
  int StateCopy() const;
  void ClearStateCopy();

  void ShowMenu(int on);
  void PlayList_Clear();
  int PlayList_Init();
  // From the page: the work folder's item list (folder text empty), else only a clear.
  int PlayList_Create(const std::string& folder, const std::string& work_folder);
  // From the music library: the list folder + "/" + file, unless a playlist plays.
  int PlayList_CreateFromList(const std::string& folder, const std::string& file);
  int StartPlayListFile(const std::string& path);
  int PlayList_Add(const std::string& path);
  // Appends the regular files a playlist file names; also used by the listings.
  static void ParsePlayListFile(const std::string& path, std::vector<std::string>& out);

  // Engine-wide values shared with the key path and the control messages: the network
  // module's while a main object is attached, else the state machine's own.
  std::uint32_t KeyLockStart() const;
  int KeyLockLimit() const;
  void SetKeyLock(std::uint32_t start, int limit_seconds);
  int ResumeMenuFlag() const;
  void SetResumeMenuFlag(int on);
  int EnterFlag() const;
  void SetEnterFlag(int on);
  int DvrFlag() const;
  void SetDvrFlag(int on);
  // The file the box's last on-screen-display request named.
  std::string CurrentMediaPath() const;
  void SetCurrentMediaPath(const std::string& path);
  // The copy a play request leaves for the next acknowledge.
  void SetMediaPathCopy(const std::string& path);

  // For the tests and the traces.
  int TrickMode() const { return trick_mode_; }
  int PlaylistPosition();
  std::vector<std::string> Playlist();
  int Paused() const { return paused_; }
  int LastPlayOpcode() const { return last_play_opcode_; }
  int AcknowledgeCount() const { return ack_count_; }
  void SetVideoStartPause(int ms) { video_start_pause_ms_ = ms; }

 private:
  struct Outcome;
  void Send(StateActions* main, StateCommand command);
  void Send(StateActions* main, int command, const std::string& path = {});
  void ShowMenuOn(StateActions* main, int on);
  void Acknowledge(StateActions* main, const dongle_msg::Record& message);
  void EndLocks(StateActions* main);
  // Plays the playlist's item at the current position, moving on first; lock held.
  std::string NextItemLocked();
  bool PlaylistPlaysLocked() const { return position_ > 0 && !playlist_.empty(); }
  int StartItemLocked(StateActions* main, const std::string& path);
  int StepPlaylist(StateActions* main, int direction);
  bool PauseUnlessReleased(int ms);
  StateActions* Main() const { return main_.load(); }
  ControlValues* Shared() const;

  std::atomic<int> ack_count_{0};
  std::atomic<int> state_{QUORVALE_STATE_MENU};
  std::recursive_mutex lock_;
  std::atomic<StateActions*> main_{nullptr};
  std::string current_item_;
  std::vector<std::string> playlist_;
  int position_ = 0;
  std::atomic<int> last_play_opcode_{0};
  std::atomic<int> paused_{0};
  std::atomic<int> trick_mode_{kTrickStopped};
  std::atomic<int> trick_before_pause_{kTrickNormal};
  std::atomic<int> state_copy_{0};

  std::atomic<std::uint32_t> key_lock_start_{0};
  std::atomic<int> key_lock_limit_{kKeyLockTakenSeconds};
  std::atomic<int> resume_menu_{0};
  std::atomic<int> enter_flag_{0};
  std::atomic<int> dvr_flag_{0};
  mutable std::mutex path_mutex_;
  std::string current_media_path_;
  std::string media_path_copy_;

  std::mutex pause_mutex_;
  std::condition_variable pause_wake_;
  bool released_ = true;
  int video_start_pause_ms_ = kVideoStartPauseMs;
};

}  // namespace qbx::uiengine
