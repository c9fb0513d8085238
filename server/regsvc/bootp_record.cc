/*
 * Reads a BOOTP request's ciaddr and MAC after checking its size and header bytes; the reply is
 * the request copied whole, with op, yiaddr, siaddr and file overwritten.
 */
#include "server/regsvc/bootp_record.h"

#include <algorithm>

#include "server/regsvc/wire.h"

namespace zelsms::bootp {

std::optional<Request> parse_request(std::span<const std::uint8_t> d, std::size_t expected_size) {
  // The kSize check keeps every fixed offset read below in range, whatever expected_size a caller
  // passes.
  if (d.size() != expected_size || d.size() < kSize) return std::nullopt;
  if (d[off::kOp] != kOpRequest || d[off::kHtype] != kHtypeEthernet || d[off::kHlen] != kHlenEthernet) {
    return std::nullopt;
  }
  Request r;
  r.ciaddr = wire::get_addr(&d[off::kCiaddr]);
  std::copy_n(&d[off::kChaddr], kMacLen, r.mac.begin());
  return r;
}

std::vector<std::uint8_t> build_reply(std::span<const std::uint8_t> request, std::uint32_t yiaddr,
                                      std::uint32_t siaddr, std::string_view file) {
  std::vector<std::uint8_t> b(request.begin(), request.end());
  if (b.size() < kSize) return {};
  b[off::kOp] = kOpReply;
  wire::put_addr(&b[off::kYiaddr], yiaddr);
  wire::put_addr(&b[off::kSiaddr], siaddr);
  // Cleared first, so a short name leaves none of the request's bytes behind it.
  std::fill_n(&b[off::kFile], off::kFileLen, 0);
  std::copy_n(file.begin(), std::min(file.size(), off::kFileLen), &b[off::kFile]);
  return b;
}

}  // namespace zelsms::bootp
