#pragma once
// Follows what the box is doing (menu, video, other media, radio) from the commands the
// engine sends and the acknowledges the box returns; owns the playlist.
#include <string>
#include "uiengine/command_queue.h"
#include "uiengine/dongle_msg.h"

namespace qbx::uiengine {

class CQuorvaleDLLMain;

constexpr int QUORVALE_STATE_MENU = 1;
constexpr int QUORVALE_STATE_PLAY = 2;   // video
constexpr int QUORVALE_STATE_MEDIA = 3;  // music and other files
constexpr int QUORVALE_STATE_RADIO = 4;

class CStateMachine {
 public:
  CStateMachine();
  virtual ~CStateMachine();
  CStateMachine(const CStateMachine&) = delete;
  CStateMachine& operator=(const CStateMachine&) = delete;

  int Initialize(CQuorvaleDLLMain* main);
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
};

}  // namespace qbx::uiengine
