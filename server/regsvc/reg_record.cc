/*
 * Converts the 52-byte registration exchange to and from bytes. parse_request accepts a datagram
 * only when its size, type and request magic all match, then copies out the MAC and the claimed
 * address. build_reply writes each Reply field at its fixed reply offset in a fresh array.
 */
#include "server/regsvc/reg_record.h"

#include <algorithm>

#include "server/regsvc/wire.h"

namespace zelsms::reg {

std::optional<Request> parse_request(std::span<const std::uint8_t> d) {
  // A datagram of any other length is refused here, which also keeps every fixed offset below
  // inside the span.
  if (d.size() != kSize) return std::nullopt;
  if (wire::get_be32(&d[req_off::kType]) != kType || wire::get_be32(&d[req_off::kMagic]) != kRequestMagic) {
    return std::nullopt;
  }
  Request r;
  std::copy_n(&d[req_off::kMac], kMacLen, r.mac.begin());
  r.claimed = wire::get_addr(&d[req_off::kClaimed]);
  return r;
}

std::array<std::uint8_t, kSize> build_reply(const Reply& r) {
  // Zero-filled, so the two bytes after the MAC and after each port, which no put below writes, go
  // out as 0.
  std::array<std::uint8_t, kSize> b{};
  wire::put_be32(&b[reply_off::kType], kType);
  wire::put_be32(&b[reply_off::kMagic], kReplyMagic);
  std::copy(r.mac.begin(), r.mac.end(), &b[reply_off::kMac]);
  wire::put_addr(&b[reply_off::kSrcAddr], r.src_addr);
  wire::put_be16(&b[reply_off::kSrcPort], r.src_port);
  wire::put_addr(&b[reply_off::kUiAddr], r.ui_addr);
  wire::put_be16(&b[reply_off::kUiPort], r.ui_port);
  wire::put_addr(&b[reply_off::kStreamAddr], r.stream_addr);
  wire::put_be16(&b[reply_off::kStreamPort], r.stream_port);
  wire::put_be32(&b[reply_off::kConsole], r.console);
  wire::put_addr(&b[reply_off::kConsAddr], r.cons_addr);
  wire::put_be16(&b[reply_off::kConsPort], r.cons_port);
  return b;
}

}  // namespace zelsms::reg
