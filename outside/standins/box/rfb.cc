/*
 * Runs the client half of an RFB handshake over a Connection: the version exchange, the security
 * type, ClientInit, then ServerInit and the desktop name. Every read goes through take, which
 * appends the bytes to answer.received, so the answer keeps the server's whole byte record beside
 * the decoded fields. last then views the bytes just read.
 */
#include "outside/standins/box/rfb.h"

#include <cerrno>
#include <cstdio>

namespace qbx::box {
namespace rfb = common::rfb;

namespace {

// Reads n bytes and keeps them in the answer's record of what the server sent.
Result<void> take(Connection& conn, RfbServerAnswer& answer, std::size_t n, int timeout_ms) {
  // If the read fails, the reserved bytes are dropped again, so received holds only reads that
  // finished.
  std::size_t at = answer.received.size();
  answer.received.resize(at + n);
  auto read = conn.read_exact(std::span(answer.received).subspan(at, n), timeout_ms);
  if (!read) answer.received.resize(at);
  return read;
}

std::span<const std::uint8_t> last(const RfbServerAnswer& answer, std::size_t n) {
  return std::span(answer.received).last(n);
}

Error refused(const std::string& why) { return Error{EPROTO, why}; }

}  // namespace

Result<RfbServerAnswer> rfb_handshake(Connection& conn, int timeout_ms, bool shared) {
  RfbServerAnswer answer;

  if (auto r = take(conn, answer, rfb::kVersionLength, timeout_ms); !r) return r.error();
  auto version = last(answer, rfb::kVersionLength);
  answer.version.assign(version.begin(), version.end());
  // The server's version must start with "RFB " and end in a line feed.
  if (answer.version.compare(0, 4, "RFB ") != 0 || answer.version.back() != '\n') {
    return refused("not an RFB server");
  }

  // One extra byte for snprintf's terminator, which is not sent.
  char ours[rfb::kVersionLength + 1];
  std::snprintf(ours, sizeof ours, rfb::kVersionFormat, rfb::kVersionMajor, rfb::kVersionMinor);
  auto ours_bytes = std::span(reinterpret_cast<const std::uint8_t*>(ours), rfb::kVersionLength);
  if (auto w = conn.write_all(ours_bytes, timeout_ms); !w) return w.error();

  if (auto r = take(conn, answer, rfb::kSecurityLength, timeout_ms); !r) return r.error();
  answer.security_type = rfb::get_be32(last(answer, rfb::kSecurityLength), 0);
  // An invalid type comes with a length-prefixed reason; a length over kMaxDesktopName is refused
  // without reading the reason.
  if (answer.security_type == rfb::kSecurityInvalid) {
    if (auto r = take(conn, answer, 4, timeout_ms); !r) return r.error();
    std::uint32_t length = rfb::get_be32(last(answer, 4), 0);
    if (length > kMaxDesktopName) return refused("the server refused the connection");
    if (auto r = take(conn, answer, length, timeout_ms); !r) return r.error();
    auto reason = last(answer, length);
    return refused("the server refused the connection: " + std::string(reason.begin(), reason.end()));
  }
  // Only the no-security type is accepted.
  if (answer.security_type != rfb::kSecurityNone) {
    return refused("unsupported security type " + std::to_string(answer.security_type));
  }

  // ClientInit is the shared flag as a single byte.
  const std::uint8_t client_init[rfb::kClientInitLength] = {static_cast<std::uint8_t>(shared)};
  if (auto w = conn.write_all(client_init, timeout_ms); !w) return w.error();

  if (auto r = take(conn, answer, rfb::server_init::kSize, timeout_ms); !r) return r.error();
  answer.init = rfb::decode_server_init(last(answer, rfb::server_init::kSize).first<rfb::server_init::kSize>());
  // The name length is capped before reading, so a large value cannot make take allocate that
  // much.
  if (answer.init.name_length > kMaxDesktopName) return refused("desktop name too long");
  if (auto r = take(conn, answer, answer.init.name_length, timeout_ms); !r) return r.error();
  auto name = last(answer, answer.init.name_length);
  answer.name.assign(name.begin(), name.end());
  return answer;
}

}  // namespace qbx::box
