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

#include "common/tcp/screen_format.h"
#include "uiengine/capture_buffer.h"
#include "uiengine/command_queue.h"
#include "uiengine/manual_event.h"
#include "uiengine/screen_encoder.h"

namespace qbx::uiengine {

class CQuorvaleDLLMain;

constexpr std::uint16_t kUiPort = 5906;
constexpr int kHandoverReadMs = 5000;
constexpr int kSendTimeoutMs = 250;
constexpr int kReceiveTimeoutMs = 1000;
constexpr int kPeekMs = 50;
constexpr int kFailurePauseMs = 1000;
constexpr int kGuardPauseMs = 5;
constexpr int kMaxFailures = 60;
constexpr int kUpdateWriteMs = 10000;
constexpr int kCtrlWriteMs = 2500;
constexpr int kSendBufferBytes = 8192;
constexpr int kReceiveBufferBytes = 128;
constexpr std::intptr_t kHostLostConnection = 4;
constexpr std::intptr_t kHostPal = 3;
constexpr std::intptr_t kHostNtsc = 2;

// Drops a message of no known length; also the most a text or payload read may take.
constexpr std::uint32_t kMaxDroppedBody = 1 << 20;

class CNetworkModule {
 public:
  CNetworkModule();
  ~CNetworkModule();
  CNetworkModule(const CNetworkModule&) = delete;
  CNetworkModule& operator=(const CNetworkModule&) = delete;

  // 1 when connected through the hand-over or the own listener runs. pipe is the
  // hand-over channel's descriptor, 0 for none; it is closed here in every case.
  int Initialize(std::uint16_t port, ManualEvent* new_frame, CCaptureBuffer* capture,
                 ManualEvent* update_request, CQuorvaleDLLMain* main, int pipe);
  int Uninitialize();

  CommandQueue& Commands() { return command_queue_; }
  bool Connected() { return connected_.IsSet(); }

 private:
  void ThreadNetworkModuleReceive(std::stop_token stop);
  void ThreadNetworkModuleServer(std::stop_token stop);
  void ThreadNetworkModuleSend(int sock, std::stop_token stop);
  int SendCtrlMessage(int sock, const BoxCommand& command, std::stop_token stop);
  void ReadMessage(int sock, std::uint8_t type, std::stop_token stop);
  void ConnectionLost(int sock);
  void AdoptPendingSocket();
  // Waits out a pause; false when the module is stopping.
  bool Pause(int ms);

  CommandQueue command_queue_;
  std::atomic<int> listen_socket_{-1};
  std::atomic<int> socket_{-1};
  // A connection the listener accepted; the I/O thread adopts it at its next turn, so no
  // descriptor is closed under a call of that thread.
  std::atomic<int> pending_socket_{-1};
  ManualEvent connected_;
  ManualEvent stop_;
  std::uint16_t port_ = 0;
  common::ScreenFormat screen_{};

  CQuorvaleDLLMain* main_ = nullptr;
  ManualEvent* new_frame_ = nullptr;
  ManualEvent* update_request_ = nullptr;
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
