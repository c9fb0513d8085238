#pragma once
// Commands for the box: produced on several threads, written by the I/O thread alone.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "uiengine/box_config.h"
#include "uiengine/manual_event.h"

namespace qbx::uiengine {

struct BoxCommand {
  int command = 0;
  std::string path;
  BoxConfig config;  // network order at offsets 12 and 28, as sent
  bool has_config = false;
};

class CommandQueue {
 public:
  static constexpr std::size_t kSlots = 100;

  int Create();
  int Clear();
  // 0 when the queue does not exist or is full (the command is lost, not an older one).
  int Push(const BoxCommand& command);
  int Pop(BoxCommand* command);

 private:
  std::mutex mutex_;
  std::deque<BoxCommand> slots_;
  bool created_ = false;
  ManualEvent not_empty_;
};

}  // namespace qbx::uiengine
