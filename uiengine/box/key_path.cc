/*
 * Decides what one remote-control key from the box does. HandleKey first honours the box's
 * key-lock atom for up to key_lock_limit seconds, then the resume question, then a filter during
 * DVR playback or radio that re-arms the lock. Only then does it turn the key into a channel digit
 * or a host virtual key through kVirtualKeys. It shares ControlValues with the control-message
 * sender, which sets dvr_flag and reads enter_flag. It acts on anything else only through
 * KeyActions and global atoms.
 */
#include "uiengine/box/key_path.h"

#include <array>

#include "common/shared_names.h"
#include "common/tcp/box_atoms.h"
#include "platform/sys/atoms.h"
#include "uiengine/debug_line.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {
namespace {

constexpr const char* kContinue = names::kContinueAtom;

// Index = box key code 0 to 52; 0 = none.
constexpr std::array<std::uint8_t, 53> kVirtualKeys = {
    0,                                                           // 0
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,  // 1-10 digits
    0,    0,    0x0D, 0x77, 0x78, 0x25, 0x27, 0x26, 0x28, 0,     // 11-20
    0x79, 0,    0,    0,    0x74, 0x7F, 0x76, 0x75, 0,    0x73,  // 21-30
    0,    0x08, 0,    0,    0x20, 0x7D, 0x71, 0x7C, 0x7E, 0,     // 31-40
    0,    0x7A, 0x7B, 0,    0x56, 0x4D, 0x50, 0x52, 0x41, 0x5A,  // 41-50
    0x47, 0x42,                                                  // 51-52
};

// These keys still pass while playback is filtered; any other key re-arms the key lock and is
// dropped.
bool PassesFilter(int key) {
  return key == irkey::kLeft || key == irkey::kRight || key == irkey::kStop || key == irkey::kA ||
         key == irkey::kZ;
}

}  // namespace

// Codes outside 1 to 52, and codes whose table entry is 0, give nullopt; for example, 11 has no
// virtual key.
std::optional<int> MapIrKeyToVirtualKey(int code) {
  if (code < 1 || code >= static_cast<int>(kVirtualKeys.size()) || kVirtualKeys[code] == 0) return std::nullopt;
  return kVirtualKeys[code];
}

void HandleKey(std::uint8_t key_byte, const std::string& identity, ControlValues& values, KeyActions& actions) {
  const int key = key_byte;
  const std::string key_lock = std::string(common::kKeyLockPrefix) + identity;

  // The streaming server locks the keys while it opens or closes a stream; the lock is
  // honoured from the first key that meets it.
  if (common::atom_exists(key_lock)) {
    std::uint32_t now = actions.Now();
    // A start tick of 0 means "not started", so a Now() of 0 is stored as 1. The unsigned
    // subtraction keeps the difference right across a tick-count wrap. Example with a limit of 5:
    // a key 3000 ms after the start gives 3 s and is dropped, while one 5000 ms after gives 5 s
    // and deletes the atom.
    if (values.key_lock_start == 0) values.key_lock_start = now == 0 ? 1 : now;
    std::uint32_t seconds = (now - values.key_lock_start) / 1000;
    if (seconds < static_cast<std::uint32_t>(values.key_lock_limit.load())) return;
    common::delete_every_copy(key_lock);
  }
  // Every key that gets past the lock clears the timer and restores the default limit.
  values.key_lock_start = 0;
  values.key_lock_limit = kKeyLockTakenSeconds;

  // While the resume question is up, only Enter, Exit, Up and Down go on. Enter sets enter_flag,
  // so the next empty-path request keeps the busy icon and the box lock. Exit clears the icon,
  // frees the box and starts the timer with the resume limit.
  if (values.resume_menu) {
    if (key == irkey::kEnter) {
      values.enter_flag = 1;
      values.resume_menu = 0;
    } else if (key == irkey::kExit) {
      actions.QueueBusyIconOff();
      base::debug_output("UNLOCK#2");
      actions.ReleaseBoxLock();
      std::uint32_t now = actions.Now();
      values.key_lock_start = now == 0 ? 1 : now;
      values.key_lock_limit = kKeyLockResumeSeconds;
      values.resume_menu = 0;
    } else if (key != irkey::kUp && key != irkey::kDown) {
      return;
    }
  }

  const int state = actions.State();
  bool goes_on = true;
  // The filter works only in PLAY with dvr_flag set, which comes from a "dvr" extension, or in
  // RADIO.
  if ((state == QUORVALE_STATE_PLAY && values.dvr_flag) || state == QUORVALE_STATE_RADIO) {
    if (!PassesFilter(key)) {
      sys::global_add_atom(key_lock);
      std::uint32_t now = actions.Now();
      values.key_lock_start = now == 0 ? 1 : now;
      values.key_lock_limit = kKeyLockFilterSeconds;
      goes_on = false;
    }
  }
  DebugLine("KEY PRESSED =%d S=%d D=%d", key, goes_on ? 1 : 0, values.dvr_flag.load());
  if (!goes_on) return;

  if (key == irkey::kStop) {
    DebugLine("---KEY STOP Pressed=%d", sys::global_find_atom(kContinue));
    common::delete_every_copy(kContinue);
    values.SetMediaType("");
    values.dvr_flag = 0;
  }
  // In the menu state, A and Z stop here even though they passed the filter.
  if ((key == irkey::kA || key == irkey::kZ) && state == QUORVALE_STATE_MENU) return;
  // For channel media, keys 1 to 10 become digits 0 to 9 and are not posted as virtual keys.
  if (values.MediaType() == "CHN" && key >= 1 && key <= 10) {
    actions.ChannelDigit(key - 1);
    return;
  }
  if (key == irkey::kIgnored || key == 0) return;
  // During DVR-MS playback, F8 and F9 are dropped.
  if (values.MediaType() == "DVR-MS" && (key == irkey::kF8 || key == irkey::kF9)) return;
  if (auto vk = MapIrKeyToVirtualKey(key)) actions.PostVirtualKey(*vk);
}

}  // namespace qbx::uiengine
