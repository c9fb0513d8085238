#pragma once
// Keeps the system awake while a box reads: each read asks for it, and a box that has
// not read for a while lets the system sleep again. The request belongs to the thread
// that made it, so only the connection's own thread may use its KeepAwake.
#include <chrono>

namespace zelsms {

class KeepAwake {
 public:
  // A read (or fast read) begins or ends: the system stays awake.
  void hold();
  // Between messages: once no read came for kAwakeIdle, the system may sleep.
  void idle_turn();
  // The stream ended: the system may sleep.
  void release();

 private:
  bool held_ = false;
  std::chrono::steady_clock::time_point last_read_{};
};

}  // namespace zelsms
