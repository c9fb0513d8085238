#pragma once
// The broker's main object: the accept thread hands each box to a UI host, the watch
// thread removes hosts that have ended.
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/sys/named_event.h"
#include "startsvc/process/process_handler.h"
#include "platform/sys/event.h"

namespace qbx::startsvc {

class CQbxStart {
 public:
  CQbxStart();
  virtual ~CQbxStart();
  CQbxStart(const CQbxStart&) = delete;
  CQbxStart& operator=(const CQbxStart&) = delete;

  // Starts the process handler and both threads; 1, or 0 (everything released again).
  int Initialize(bool visible);
  // Stops both threads (never killing them) and ends every host; returns 1. Harmless
  // when repeated.
  int Release();

 private:
  struct ServerBlock {
    std::thread thread;
    std::optional<sys::Event> stop;
    std::atomic<int> listen_socket{-1};
    std::uint16_t port = 0;
    CProcessHandler* handler = nullptr;
    bool visible = false;
  };
  struct ProcessBlock {
    std::thread thread;
    std::optional<sys::Event> stop;
    std::optional<sys::NamedEvent> in_queue;
    std::optional<sys::NamedEvent> array_changed;
    CProcessHandler* handler = nullptr;
  };

  static void ThreadServer(ServerBlock* block);
  static void ThreadProcess(ProcessBlock* block);

  ServerBlock m_server;
  ProcessBlock m_process;
  CProcessHandler m_oProcessHandler;
};

}  // namespace qbx::startsvc
