// The box's messages as the I/O thread reads them: each type read whole by its length,
// then handled; keys, positions, display requests and acknowledges.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/tcp/utility_tcp.h"
#include "common/utility/utility.h"
#include "platform/base/byte_order.h"
#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/browser/browser.h"
#include "platform/sys/named_event.h"
#include "uiengine/box/client_message.h"
#include "uiengine/debug_line.h"
#include "uiengine/box/key_path.h"
#include "uiengine/box/network_module.h"
#include "uiengine/screen/screen_update_wire.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {

namespace cm = client_message;
namespace dm = dongle_msg;
using common::CUtilityTcp;

namespace {

constexpr int kHostKeyEvent = 1;  // lParam of a virtual key for the host
// The highest channel number the .CHN name search tries; the names carry it as three digits.
constexpr int kLastChannel = 999;

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change; all other bytes, including UTF-8 sequences, pass through
    // unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Adapts the module, the host and the state machine to the KeyActions that HandleKey uses. A new
// instance is built for each key, so its references live only for that call.
class ModuleKeyActions : public KeyActions {
 public:
  ModuleKeyActions(CNetworkModule& module, NetworkActions* main, CStateMachine* state)
      : module_(module), main_(main), state_(state) {}
  std::uint32_t Now() override { return base::tick_count(); }
  // Without a state machine, keys are handled as if in the menu state.
  int State() override { return state_ ? state_->GetState() : QUORVALE_STATE_MENU; }
  void QueueBusyIconOff() override { module_.SendCommand(kCommandBusyOff, nullptr); }
  void ReleaseBoxLock() override { CUtilityTcp::ReleaseBoxLock(); }
  void ChannelDigit(int digit) override { module_.Osd().ChannelDigit(digit); }
  void PostVirtualKey(int virtual_key) override {
    // The virtual key goes as the message's wParam and kHostKeyEvent as its lParam. Without a host
    // the key is dropped.
    if (main_) main_->PostToHost(0, browser::WM_HOST_EVENT, static_cast<std::uintptr_t>(virtual_key), kHostKeyEvent);
  }

 private:
  CNetworkModule& module_;
  NetworkActions* main_;
  CStateMachine* state_;
};

}  // namespace

void CNetworkModule::StartOsd() {
  OsdContext context;
  NetworkActions* main = main_;
  context.buffer = capture_;
  if (main) {
    // The lambdas capture the host pointer by value, so the host must outlive any OSD use of them.
    // Without a host these context fields stay empty.
    context.work_folder = [main] { return main->WorkFolder(); };
    context.video_format = [main] { return main->Settings().box.byte(box_config::kVideoFormat); };
    context.tune_channel = [main](int channel) { main->TuneChannel(channel); };
    context.channel_count = [main] { return main->ChannelCount(); };
    context.call_page = [main](const std::string& f, const std::string& a1, const std::string& a2,
                               const std::string& a3) { main->CallPageScriptViaHost(f, a1, a2, a3); };
  }
  osd_.Start(std::move(context), &values_, osd_factory_);
}

bool CNetworkModule::DropBytes(int sock, std::uint64_t count, std::stop_token stop) {
  // Read in small pieces: what the peer claims to send costs no memory.
  std::array<std::uint8_t, kDropChunk> scratch;
  while (count > 0) {
    // Both the thread's stop token and the module's stop event are checked before each piece, so a
    // huge claimed length can be abandoned. A false result leaves the stream out of step.
    if (stop.stop_requested() || stop_.IsSet()) return false;
    int chunk = static_cast<int>(std::min<std::uint64_t>(count, scratch.size()));
    if (CUtilityTcp::ReadExact(sock, scratch.data(), chunk, kReceiveTimeoutMs) != 1) return false;
    count -= static_cast<std::uint64_t>(chunk);
  }
  return true;
}

void CNetworkModule::ReadMessage(int sock, std::uint8_t type, std::stop_token stop) {
  auto fixed = cm::FixedSize(type);
  if (!fixed) {
    // No length is known: the rest of the stream cannot be read in step.
    base::trace("CNetworkModule::ThreadNetworkModuleReceive==> Failure! message type %d\n", type);
    ConnectionLost(sock);
    return;
  }
  // m holds the whole fixed part with the type byte at index 0, which is where BodySize reads the
  // type from.
  std::array<std::uint8_t, cm::kMaxFixedSize> m{};
  // A failed read returns without closing the connection here.
  if (CUtilityTcp::ReadExact(sock, m.data(), static_cast<int>(*fixed), kReceiveTimeoutMs) != 1) return;
  switch (type) {
    case cm::rfbFramebufferUpdateRequest: {
      std::uint16_t height = base::get_be16(m.data() + screen_update::kUpdateRequestHeight);
      if (height != last_height_) {
        // The host is told PAL for a height above kNtscMaxHeight and NTSC otherwise, but only when
        // the height changes from the last request.
        if (main_) main_->PostToHost(0, browser::WM_HOST_EVENT, 0, height > kNtscMaxHeight ? kHostPal : kHostNtsc);
        last_height_ = height;
      }
      if (update_request_) update_request_->Set();
      return;
    }
    case cm::rfbKeyEvent:
      // Only the low byte of the 32-bit key is used.
      OnKey(m[cm::kKeyCode]);
      return;
    case cm::rfbDongleAck:
      OnDongleAck(sock, m.data(), stop);
      return;
    case cm::rfbHeartBeat:
      // The heartbeat is echoed back byte for byte as it came.
      if (CUtilityTcp::WriteExact(sock, m.data(), static_cast<int>(*fixed), kSendTimeoutMs, stop) != 1) {
        base::trace("CNetworkModule::ThreadNetworkModuleReceive==> Failure! heartbeat\n");
      }
      return;
    case cm::rfbMediaposition:
      OnMediaPosition(sock, m.data());
      return;
    case cm::rfbOSDRequest:
      OnOsdRequest(m.data(), stop);
      return;
    default:
      // Pixel format, colours, encodings, pointer, cut text: read whole and dropped.
      DropBytes(sock, cm::BodySize(std::span(m.data(), *fixed)), stop);
      return;
  }
}

void CNetworkModule::OnKey(std::uint8_t key) {
  ModuleKeyActions actions(*this, main_, state_machine_);
  HandleKey(key, CUtilityTcp::BoxIdentity(), values_, actions);
}

void CNetworkModule::OnMediaPosition(int sock, const std::uint8_t* message) {
  osd_.SetMediaPosition(base::get_be32(message + cm::kPosition));
  // Positions come in bursts: take the ones already there in this turn.
  std::array<std::uint8_t, cm::kPositionSize> next{};
  // Peeks one byte with a short timeout. While the next message is another position, its 10 bytes
  // are read and applied. Any other type is left in the stream for the next ReadMessage.
  while (CUtilityTcp::TcpPeekTimed(sock, next.data(), 1, kPositionPeekMs) == 1 && next[0] == cm::rfbMediaposition) {
    if (CUtilityTcp::ReadExact(sock, next.data(), static_cast<int>(next.size()), kReceiveTimeoutMs) != 1) return;
    osd_.SetMediaPosition(base::get_be32(next.data() + cm::kPosition));
  }
}

void CNetworkModule::OnOsdRequest(const std::uint8_t* message, std::stop_token stop) {
  DebugLine("TICK %u SYSFLAG=%d", base::tick_count(), values_.playlist_flag.load());
  base::debug_output("---OSD");
  const std::string name = cm::OsdRequestName(std::span(message, cm::kMaxFixedSize));
  // Linux keeps no short names: the long form is the name itself.
  const std::string& long_form = name;
  std::string extension;
  common::CUtility::SplitPathToString(extension, long_form, common::kSplitExtension);

  // The pack request is matched case-insensitively and handled before the media type, the lock or
  // the OSD is touched.
  if (base::ci_equal(name, "OSDPACK.QBX")) {
    osd_.MakeOSDPack();
    return;
  }
  values_.SetMediaType(extension);
  // Audio and QBX requests record the media type but take no lock and show no OSD.
  if (extension == "MP3" || extension == "WMA" || extension == "QBX") return;
  // A negative result from the lock abandons the request before the path or the OSD changes.
  if (CUtilityTcp::ApplyBoxLock(stop) < 0) return;
  base::debug_output("APPLY LOCK");
  values_.SetCurrentMediaPath(long_form);
  osd_.StopOSD();

  const std::uint8_t kind = message[cm::kOsdKind];
  // Kinds map to OSD modes 0 to 3 for playing, fast-forward, rewind and paused. An unknown kind
  // leaves the OSD stopped.
  switch (kind) {
    case cm::kOsdPlaying: osd_.ShowOsd(0, 1, 1, 0); break;
    case cm::kOsdFastForward: osd_.ShowOsd(2, 1, 1, 0); break;
    case cm::kOsdRewind: osd_.ShowOsd(3, 1, 1, 0); break;
    case cm::kOsdPaused:
      osd_.ShowOsd(1, 1, 1, 0);
      // Stays set until RDC_STOP clears it, and blocks channel tuning below.
      values_.pause_display = 1;
      break;
    case cm::kOsdPosition: osd_.ShowPositionOsd(); break;
    default: break;
  }
  if (kind == cm::kOsdPlaying && extension == "CHN" && values_.pause_display == 0) {
    const std::string upper = UpperAscii(long_form);
    int channel = 0;
    // For example, ".../channel007.chn" becomes ".../CHANNEL007.CHN", and the search stops at n =
    // 7. If no name matches, channel stays 0 and TuneChannel(0) is still called.
    for (int n = 1; n <= kLastChannel && channel == 0; ++n) {
      char file[24];
      std::snprintf(file, sizeof file, "/CHANNEL%03d.CHN", n);
      if (upper.find(file) != std::string::npos) channel = n;
    }
    if (main_) main_->TuneChannel(channel);
  }
}

void CNetworkModule::OnDongleAck(int sock, const std::uint8_t* message, std::stop_token stop) {
  dm::Record record{};
  std::copy_n(message, dm::kSize, record.begin());
  for (std::size_t i = 0; i < dm::kParamCount; ++i) {
    // Each parameter word is rewritten in host order in the copy. The state machine receives that
    // copy at the end, and the second parameter is read from it.
    std::uint32_t value = base::get_be32(record.data() + dm::kParam + 4 * i);
    std::memcpy(record.data() + dm::kParam + 4 * i, &value, sizeof value);
  }
  std::uint32_t second = 0;
  std::memcpy(&second, record.data() + dm::kSecondParam, sizeof second);
  const int state = state_machine_ ? state_machine_->GetState() : QUORVALE_STATE_MENU;

  switch (record[dm::kOpCode]) {
    case dm::RDC_STOP:
      osd_.StopOSD();
      values_.pause_display = 0;
      break;
    case dm::RDC_CONFIG: {
      // The length is read big-endian from the original message, not from the converted copy.
      const std::uint64_t length = base::get_be32(message + dm::kOcLen);
      BoxConfig answer;
      // A longer block than ours fills it; the rest is read and dropped.
      const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(length, box_config::kSize));
      if (kept > 0 &&
          CUtilityTcp::ReadExact(sock, answer.bytes.data(), static_cast<int>(kept), kReceiveTimeoutMs) != 1) {
        return;
      }
      if (!DropBytes(sock, length - kept, stop)) return;
      if (main_) main_->StoreBoxConfigAnswer(answer);
      // Signals that the answer is stored, for whoever waits on the named event.
      if (auto event = sys::NamedEvent::create(ConfigEventName(), true, false)) event->set();
      break;
    }
    case dm::RDC_VOLUP:
    case dm::RDC_VOLDN:
      // The box's volume is a step of 0..14; a value past that would only overflow the
      // pop-up's arithmetic.
      second = std::min<std::uint32_t>(second, kVolumeSteps);
      // In play state the pop-up is shown and the ack still reaches the state machine. In media or
      // radio state the early return keeps the ack from the state machine.
      if (state == QUORVALE_STATE_PLAY) {
        osd_.DisplayPopupVolume(static_cast<int>(second), 0);
      } else if (state == QUORVALE_STATE_MEDIA || state == QUORVALE_STATE_RADIO) {
        osd_.DisplayPopupVolume(static_cast<int>(second), 1);
        return;
      }
      break;
    case dm::RDC_MUTE:
      // Mute is shown only in play state; every op code that does not return early ends at
      // ChangeState.
      if (state == QUORVALE_STATE_PLAY) osd_.ShowMuteOsd(static_cast<int>(second));
      break;
    default:
      break;
  }
  if (state_machine_) state_machine_->ChangeState(record, nullptr);
}

}  // namespace qbx::uiengine
