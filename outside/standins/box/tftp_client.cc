/*
 * Fetches a file from a TFTP server over UDP and hands each new in-order data block to the
 * caller's sink, acknowledging every block it takes. tftp_get sends the read request from a socket
 * bound to the chosen local address. It keeps the last packet it sent in `last` and sends it again
 * after each silent poll. It connects the socket to the first answer from the server's address, so
 * later packets come only from that port. An option acknowledgement is checked with
 * oack_block_size and answered with ACK 0, and a data block shorter than the block size ends the
 * transfer.
 */
#include "outside/standins/box/tftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qbx::box {
namespace {

// The box's view of the packets: opcode, then per kind as RFC 1350 has it.
constexpr std::uint16_t kRrq = 1, kData = 3, kAck = 4, kError = 5, kOack = 6;
constexpr std::size_t kHeader = 4;  // opcode and block number, or opcode and error code
// 65536 bytes is more than any UDP datagram can carry, so recvfrom never truncates a packet.
constexpr std::size_t kMaxPacket = 65536;

// Reads two bytes big-endian; 0x00 0x06 gives 6, the OACK opcode.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Owns a close-on-exec UDP socket and closes it on destruction; copies are deleted so the
// descriptor is closed only once, and a negative fd() means socket() failed.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An empty address leaves sin_addr zeroed (INADDR_ANY), which is how an empty options.local means
// any interface; the port is stored in network order.
Result<sockaddr_in> ipv4(const std::string& addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (!addr.empty() && ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    return Error{EINVAL, "not an IPv4 address: " + addr};
  }
  return sa;
}

// Opcode 4, then the block number big-endian: block 258 gives 00 04 01 02.
std::vector<std::uint8_t> ack(std::uint16_t block) {
  return {0, kAck, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

// Request and option fields are NUL-terminated strings.
void append_text(std::vector<std::uint8_t>& p, const std::string& text) {
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
}

}  // namespace

// Walks NUL-terminated name/value pairs and returns the first blksize; a value is taken only as 1
// to 5 decimal digits, so stoul can neither throw nor overflow, and any other value gives nullopt.
std::optional<unsigned> oack_block_size(std::span<const std::uint8_t> oack) {
  if (oack.size() < 2 || be16(oack.data()) != kOack) return std::nullopt;
  // The box's layout has a 16-bit 0 where RFC 2347 starts the first option name.
  std::size_t at = oack.size() >= 4 && oack[2] == 0 && oack[3] == 0 ? 4 : 2;
  // Reads one field from `at` and steps past its NUL; a field cut off by the packet end still
  // advances `at`, so the outer loop stops.
  auto text = [&]() {
    std::string s;
    while (at < oack.size() && oack[at] != 0) s += static_cast<char>(oack[at++]);
    ++at;
    return s;
  };
  while (at < oack.size()) {
    std::string name = text();
    std::string value = text();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "blksize") continue;
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(value));
  }
  return std::nullopt;
}

Result<TftpGetResult> tftp_get(const std::string& server, std::uint16_t port, const std::string& name,
                               const TftpGetOptions& options, const TftpSink& sink) {
  auto to = ipv4(server, port);
  if (!to) return to.error();
  auto local = ipv4(options.local, 0);
  if (!local) return local.error();
  Socket sock;
  if (sock.fd() < 0) return errno_error("socket");
  if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&*local), sizeof(sockaddr_in)) != 0) {
    return errno_error("bind");
  }

  // `last` is always the packet to repeat: first the request, later the newest ACK.
  std::vector<std::uint8_t> last{0, kRrq};
  append_text(last, name);
  append_text(last, options.mode);
  if (options.blksize) {
    append_text(last, "blksize");
    append_text(last, std::to_string(*options.blksize));
  }

  TftpGetResult result;
  bool connected = false;
  std::uint16_t expected = 1;
  // Counts silent waits in a row; progress resets it to 0.
  int timeouts = 0;
  std::vector<std::uint8_t> buf(kMaxPacket);
  auto send_last = [&]() -> Result<void> {
    ssize_t n = connected ? ::send(sock.fd(), last.data(), last.size(), MSG_NOSIGNAL)
                          : ::sendto(sock.fd(), last.data(), last.size(), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&*to), sizeof(sockaddr_in));
    if (n != static_cast<ssize_t>(last.size())) return errno_error("send");
    return {};
  };
  if (auto sent = send_last(); !sent) return sent.error();

  for (;;) {
    pollfd p{sock.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, options.timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno_error("poll");
    if (ready == 0) {
      // With retries 10, the 11th silent wait in a row fails; each earlier one resends `last`.
      if (++timeouts > options.retries) return Error{ETIMEDOUT, "tftp: no answer"};
      if (auto sent = send_last(); !sent) return sent.error();
      continue;
    }
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(sock.fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return errno_error("recv");
    if (!connected) {
      // The transfer's own port answers; from then on only it is heard.
      if (from.sin_addr.s_addr != to->sin_addr.s_addr) continue;
      if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        return errno_error("connect");
      }
      connected = true;
    }
    if (n < 2) continue;
    std::size_t len = static_cast<std::size_t>(n);
    std::uint16_t op = be16(buf.data());
    if (op == kError && len >= kHeader) {
      result.error_code = be16(buf.data() + 2);
      const auto* text = reinterpret_cast<const char*>(buf.data() + kHeader);
      // strnlen keeps the message within the datagram when the server omits the terminating NUL.
      result.error_text.assign(text, strnlen(text, len - kHeader));
      return result;
    }
    // Taken only before block 1 and only when a block size was asked for; otherwise it is dropped
    // at the DATA check below. For example, asking 1428 and being granted 1024 sets block_size to
    // 1024 and sends ACK 0.
    if (op == kOack && expected == 1 && options.blksize) {
      auto granted = oack_block_size({buf.data(), len});
      if (!granted || *granted < 1 || *granted > *options.blksize) {
        return Error{EPROTO, "tftp: option acknowledgement without a usable blksize"};
      }
      result.block_size = *granted;
      result.oack.assign(buf.begin(), buf.begin() + n);
      last = ack(0);
      timeouts = 0;
      if (auto sent = send_last(); !sent) return sent.error();
      continue;
    }
    if (op != kData || len < kHeader) continue;
    ++result.data_packets;
    std::uint16_t block = be16(buf.data() + 2);
    // Block expected-1 is a repeat, and `last` is still its ACK, so resending `last` answers it.
    if (expected > 1 && block == static_cast<std::uint16_t>(expected - 1)) {
      // Our ACK may have been lost: say it again.
      ++result.repeats;
      if (auto sent = send_last(); !sent) return sent.error();
      continue;
    }
    if (block != expected) continue;
    std::size_t payload = len - kHeader;
    if (payload > result.block_size) return Error{EPROTO, "tftp: block larger than the block size"};
    if (!sink({buf.data() + kHeader, payload})) return Error{EIO, "tftp: the data could not be kept"};
    result.bytes += payload;
    result.last_block_bytes = payload;
    last = ack(block);
    timeouts = 0;
    if (auto sent = send_last(); !sent) return sent.error();
    // A file that is an exact multiple of the block size ends with an empty block: 1024 bytes at
    // 512 finish with block 3 of 0 bytes.
    if (payload < result.block_size) return result;
    ++expected;
  }
}

}  // namespace qbx::box
