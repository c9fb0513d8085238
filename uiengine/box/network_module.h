#pragma once
// The server side of one box's UI connection: takes over the socket the broker handed
// to the host (or listens itself), runs the handshake and the one I/O thread that sends
// screen updates and control messages and reads the box's messages.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_names.h"
#include "common/tcp/screen_format.h"
#include "uiengine/box/box_config.h"
#include "uiengine/box/command_queue.h"
#include "uiengine/box/control_values.h"
#include "uiengine/box/dongle_msg.h"
#include "uiengine/limits.h"
#include "platform/sys/event.h"
#include "uiengine/osd/osd_control.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/screen/screen_encoder.h"
#include "uiengine/settings/settings_block.h"

namespace qbx::uiengine {

class CStateMachine;

using names::kUiPort;
// The connection's time-outs and limits are in limits.h.
constexpr int kNtscMaxHeight = 480;
constexpr std::intptr_t kHostLostConnection = 4;
constexpr std::intptr_t kHostPal = 3;
constexpr std::intptr_t kHostNtsc = 2;

// Box command numbers of the queue besides the RDC_* values.
constexpr int kCommandBusyOff = 100;
constexpr int kCommandBusyOn = 101;
constexpr int kCommandPlayOther = 102;
constexpr int kCommandPlayVideo = 103;
constexpr int kCommandDuration = 200;

// What the network module asks of the engine's main object.
class NetworkActions {
 public:
  virtual ~NetworkActions() = default;
  virtual CStateMachine& StateMachine() = 0;
  // Starts the state machine afresh for a box that connects.
  virtual void RestartStateMachine() = 0;
  virtual void PostToHost(int send, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
  virtual int CallPageScriptViaHost(const std::string& function, const std::string& argument1,
                                    const std::string& argument2, const std::string& argument3) = 0;
  virtual int ExchangeBoxConfig() = 0;
  virtual void StoreBoxConfigAnswer(const BoxConfig& answer) = 0;
  virtual SettingsBlock Settings() = 0;
  virtual std::string WorkFolder() = 0;
  virtual void TuneChannel(int channel) = 0;
  virtual int ChannelCount() const = 0;
};

// The per-process event set once the box's answer to a configuration request is stored.
std::string ConfigEventName();

class CNetworkModule {
 public:
  CNetworkModule();
  ~CNetworkModule();
  CNetworkModule(const CNetworkModule&) = delete;
  CNetworkModule& operator=(const CNetworkModule&) = delete;

  // 1 when connected through the hand-over or the own listener runs. pipe is the
  // hand-over channel's descriptor, 0 for none; it is closed here in every case.
  int Initialize(std::uint16_t port, sys::Event* new_frame, CCaptureBuffer* capture,
                 sys::Event* update_request, NetworkActions* main, int pipe);
  int Uninitialize();

  CommandQueue& Commands() { return command_queue_; }
  bool Connected() { return connected_.IsSet(); }
  ControlValues& Values() { return values_; }
  COsdControl& Osd() { return osd_; }

  // Turns a request into a queue record (command 200 queues nothing); 1. Each pointer
  // may be null: no path, no configuration block, no menu payload, no parameters.
  int SendCommand(int command, const std::string* path, const BoxConfig* config = nullptr,
                  const std::uint8_t* menu = nullptr, const std::uint32_t* params = nullptr);
  // Writes one record to the box: 0 done or nothing to send, -1 a write failed (or the
  // module stopped while waiting).
  int SendCtrlMessage(int sock, const BoxCommand& command, std::stop_token stop = {});
  int SetContinueFlag(int flag);
  void AddBoxKeyLock();
  // Ends the host process when the streaming server never came; tests replace it.
  void SetExitProcess(void (*exit_process)(int)) { exit_process_ = exit_process; }
  // The overlay renderer the display helpers create; tests record instead. Takes effect
  // at the next Initialize.
  void SetOsdSurfaceFactory(OsdSurfaceFactory factory) { osd_factory_ = std::move(factory); }

 private:
  void ThreadNetworkModuleReceive(std::stop_token stop);
  void ThreadNetworkModuleServer(std::stop_token stop);
  void ThreadNetworkModuleSend(int sock, std::stop_token stop);
  void ReadMessage(int sock, std::uint8_t type, std::stop_token stop);
  bool DropBytes(int sock, std::uint64_t count, std::stop_token stop);
  void OnKey(std::uint8_t key);
  void OnMediaPosition(int sock, const std::uint8_t* message);
  void OnOsdRequest(const std::uint8_t* message, std::stop_token stop);
  void OnDongleAck(int sock, const std::uint8_t* message, std::stop_token stop);
  void StartOsd();
  void ConnectionLost(int sock);
  void AdoptPendingSocket();
  // Waits out a pause; false when the module is stopping.
  bool Pause(int ms);
  // The pause after each turn on systems before major version 6.
  bool TurnPause();

  CommandQueue command_queue_;
  std::atomic<int> listen_socket_{-1};
  std::atomic<int> socket_{-1};
  // A connection the listener accepted; the I/O thread adopts it at its next turn, so no
  // descriptor is closed under a call of that thread.
  std::atomic<int> pending_socket_{-1};
  sys::Event connected_;
  sys::Event stop_;
  std::uint16_t port_ = 0;
  common::ScreenFormat screen_{};

  NetworkActions* main_ = nullptr;
  CStateMachine* state_machine_ = nullptr;
  ControlValues values_;
  COsdControl osd_;
  void (*exit_process_)(int) = nullptr;
  OsdSurfaceFactory osd_factory_ = MakeRendererSurface;
  sys::Event* new_frame_ = nullptr;
  sys::Event* update_request_ = nullptr;
  CCaptureBuffer* capture_ = nullptr;
  bool handover_ = false;
  std::uint16_t last_height_ = 0;
  int timeouts_ = 0;
  int errors_ = 0;

  ScreenEncoder encoder_;
  std::vector<std::uint8_t> frame_copy_;
  std::jthread io_thread_;
  std::jthread listener_thread_;
};

}  // namespace qbx::uiengine
