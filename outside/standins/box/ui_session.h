#pragma once
// The box's side of a UI connection after the handshake: answers the configuration
// query, asks for screen updates, sends heartbeats and prints what the PC sends.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/shared_names.h"
#include "outside/standins/box/connection.h"
#include "outside/standins/box/stream_player.h"
#include "outside/standins/box/ui_screen.h"

namespace qbx::box {

struct UiOptions {
  bool pal = true;            // the box's video format and the height it asks for
  bool request = true;        // ask for updates (again after each one)
  bool heartbeat = true;      // 08 00 every 2 s
  int seconds = 10;           // how long to stay connected
  int frames = 0;             // leave after this many screen updates; 0: no limit
  std::string shot;           // PNG of the screen after the last update
  std::string shots;          // a folder: the screen as PNG before each key and each play
  std::string osd_file = "osd.bin";
  // What the box's user does, 1 s after the start: a display request, a position; then
  // the keys (remote-control codes) one every key_every_ms; a played file holds them up
  // until it has ended (the user waits for it and for the menu to come back).
  std::vector<int> keys;
  int key_delay_ms = 1000;  // before the first key
  int key_every_ms = 1000;
  std::optional<std::uint32_t> position;
  std::optional<std::pair<int, std::string>> osd_request;  // kind, file name
  // How commands are acknowledged: the Error byte (a play with an Error is not played),
  // and the end-of-play reason of a play's acknowledge.
  int ack_error = 0;
  std::uint32_t eop = 0;
  // Where a played file is read from (the streaming server).
  std::string stream_server = "127.0.0.1";
  std::uint16_t stream_port = names::kStreamPort;
  // How a played file is read: seek first, trick play, what is kept.
  PlayOptions play;
  // For a caller in the same process: the screen as it ended, and the updates counted.
  Screen* screen = nullptr;
  int* updates = nullptr;
};

// The box's control message and its configuration block.
namespace dongle {
constexpr std::size_t kSize = 34;
constexpr std::size_t kOpCode = 1, kError = 3, kOcLen = 4, kNameLen = 8;
constexpr std::uint8_t kCommand = 4, kAck = 7, kConfig = 10, kPlay = 1, kStop = 3, kMenu = 8;
constexpr std::size_t kParam = 12;
// The Error of a play whose streaming server could not be reached.
constexpr std::uint8_t kNoStreamingServer = 20;
constexpr std::size_t kConfigSize = 32;
constexpr std::size_t kVideoFormat = 1;
constexpr std::uint32_t kMaxPayload = 1u << 16;
}  // namespace dongle

// 0 when the session ran its time or frames; 1 when the PC broke the protocol or left
// early, or a shot was asked for and no painted screen (more than one colour) came.
// With a shot, the frame count waits for a painted screen.
int run_ui_session(Connection& conn, const UiOptions& options);

}  // namespace qbx::box
