#pragma once
// Commands for the box: produced on several threads, written by the I/O thread alone.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "uiengine/box/box_config.h"
#include "platform/sys/event.h"

namespace qbx::uiengine {

constexpr std::size_t kCommandParams = 6;

struct BoxCommand {
  int command = 0;
  std::string path;  // at most 260 UTF-16 units
  BoxConfig config;  // network order at offsets 12 and 28, as sent
  bool has_config = false;
  std::array<std::uint8_t, 2> menu{};  // RDC_MENU payload
  std::array<std::uint32_t, kCommandParams> params{};  // host order
};

class CommandQueue {
 public:
  static constexpr std::size_t kSlots = 100;

  int Create();
  int Clear();
  // 0 when the queue does not exist or is full (the new command is refused; the older
  // ones keep their order).
  int Push(const BoxCommand& command);
  int Pop(BoxCommand* command);
  sys::Event& NotEmpty() { return not_empty_; }

 private:
  std::mutex mutex_;
  std::array<BoxCommand, kSlots> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool created_ = false;
  sys::Event not_empty_;
};

}  // namespace qbx::uiengine
