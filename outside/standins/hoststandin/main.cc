// QbxMedia stand-in: the UI host program as the broker starts it, until the UI engine is
// loaded into it. It takes the command line "PROGRAM Socket=N Dir=FOLDER /visible" (or
// "/invisible"), reads the hand-over record and its socket from descriptor N, greets the
// box with the RFB handshake and stays until the box goes or SIGTERM ends it. What it
// received goes to the debugger output:
//   "QbxMedia: pid P command line: ..."  "QbxMedia: record HEX"  "QbxMedia: handshake R"
// The boxes named in QBX_STANDIN_HANG (identities, separated by commas) get hosts that
// hang as a stuck host does: they ignore SIGTERM and stay after their box has gone,
// until they are killed.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/shared_names.h"
#include "common/tcp/utility_tcp.h"
#include "platform/base/debug_log.h"
#include "platform/net/socket_handover.h"

namespace {

constexpr int kExitBoxGone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kRecordWaitMs = 10000;  // the broker writes the record right after starting us

void report(const std::string& text) { qbx::base::debug_output("QbxMedia: " + text); }

constexpr char kHangVariable[] = "QBX_STANDIN_HANG";

bool hangs(std::string_view identity) {
  const char* listed = std::getenv(kHangVariable);
  if (!listed || identity.empty()) return false;
  for (std::string_view rest = listed; !rest.empty();) {
    auto comma = rest.find(',');
    if (rest.substr(0, comma) == identity) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

std::optional<int> parse_socket(std::string_view text) {
  // Decimal digits right after the equals sign, nothing else.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string hex(const qbx::net::handover::Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command_line;
  std::optional<int> channel;
  std::string work_folder;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i > 0) command_line += ' ';
    command_line += arg;
    if (arg.starts_with(qbx::names::kHostSocketArg))
      channel = parse_socket(arg.substr(std::string_view(qbx::names::kHostSocketArg).size()));
    if (arg.starts_with(qbx::names::kHostFolderArg)) work_folder = arg.substr(std::string_view(qbx::names::kHostFolderArg).size());
  }
  report("pid " + std::to_string(::getpid()) + " command line: " + command_line);
  if (!channel || work_folder.empty()) {
    std::fprintf(stderr, "usage: QbxMedia Socket=N Dir=FOLDER /visible|/invisible\n");
    return kExitUsage;
  }
  // The box's identity names its folder, as the engine takes it.
  auto slash = work_folder.rfind('/');
  const std::string identity = slash == std::string::npos ? work_folder : work_folder.substr(slash + 1);
  const bool hang = hangs(identity);
  if (hang) ::signal(SIGTERM, SIG_IGN);

  auto received = qbx::net::receive_socket(*channel, kRecordWaitMs);
  ::close(*channel);
  if (!received) {
    report("no socket: " + received.error().message);
    return kExitFailed;
  }
  report("record " + hex(received->bytes));
  if (received->record.target_process != static_cast<std::uint32_t>(::getpid())) {
    report("the record was made for another process");
    return kExitFailed;
  }

  qbx::common::CUtilityTcp::SetBoxIdentity(identity);
  int sock = received->socket.get();
  qbx::common::ScreenFormat screen{nullptr, qbx::common::kScreenWidth, qbx::common::kScreenHeight,
                                   qbx::common::kScreenPixelFormat};
  int shaken = qbx::common::CUtilityTcp::TcpAuthorize(sock, screen);
  report("handshake " + std::to_string(shaken));
  if (shaken != 1) return kExitFailed;

  // Whatever the box sends is read and dropped until it goes, however long it is quiet:
  // the handshake's receive time-out no longer applies.
  timeval forever{};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;
  }
  report("box gone");
  while (hang) ::pause();
  return kExitBoxGone;
}
