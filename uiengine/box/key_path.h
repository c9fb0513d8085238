#pragma once
// What happens to a remote-control key from the box: the key lock, the resume question,
// the key filter during some playback, live-TV channel digits, and the virtual key that
// goes to the host window.
#include <cstdint>
#include <optional>
#include <string>

#include "uiengine/box/control_values.h"

namespace qbx::uiengine {

// Box key codes the path looks at.
namespace irkey {
constexpr int kEnter = 13;
constexpr int kF8 = 14;
constexpr int kF9 = 15;
constexpr int kLeft = 16;
constexpr int kRight = 17;
constexpr int kUp = 18;
constexpr int kDown = 19;
constexpr int kStop = 27;
constexpr int kExit = 32;
constexpr int kA = 49;
constexpr int kZ = 50;
constexpr int kIgnored = 55;
}  // namespace irkey

// The host's virtual key for a box key code; nullopt when it has none.
std::optional<int> MapIrKeyToVirtualKey(int code);

// What the key path acts on besides the values and the atoms.
class KeyActions {
 public:
  virtual ~KeyActions() = default;
  virtual std::uint32_t Now() = 0;  // tick count, ms
  virtual int State() = 0;          // the state machine's state
  virtual void QueueBusyIconOff() = 0;
  virtual void ReleaseBoxLock() = 0;
  virtual void ChannelDigit(int digit) = 0;
  virtual void PostVirtualKey(int virtual_key) = 0;
};

// One key event (the low byte of its key). identity names the box's key-lock atom.
void HandleKey(std::uint8_t key, const std::string& identity, ControlValues& values, KeyActions& actions);

}  // namespace qbx::uiengine
