/*
 * Serves the name-image exchange: parse_request reads a fixed 44-byte request, answerable bounds
 * the picture it asks for, and build_reply writes the 48-byte header, copies the caller's picture
 * and sums its bytes into the checksum.
 */
#include "server/regsvc/name_record.h"

#include <algorithm>
#include <numeric>

#include "server/regsvc/regsvc_limits.h"
#include "server/regsvc/wire.h"

namespace zelsms::nameimg {

bool is_name_port(std::uint16_t local_port) {
  return std::find(std::begin(kNamePorts), std::end(kNamePorts), local_port) != std::end(kNamePorts);
}

std::optional<Request> parse_request(std::span<const std::uint8_t> d) {
  // Only this exact length is read, so every offset below is in range; type and magic are read but
  // not checked here.
  if (d.size() != kRequestSize) return std::nullopt;
  Request r;
  r.type = wire::get_be32(&d[req_off::kType]);
  r.magic = wire::get_be32(&d[req_off::kMagic]);
  std::copy_n(&d[req_off::kMac], kMacLen, r.mac);
  r.width = wire::get_be32(&d[req_off::kWidth]);
  r.height = wire::get_be32(&d[req_off::kHeight]);
  r.foreground = wire::get_be32(&d[req_off::kForeground]);
  r.background = wire::get_be32(&d[req_off::kBackground]);
  r.size = wire::get_be32(&d[req_off::kImageSize]);
  return r;
}

std::uint64_t picture_size(std::uint32_t width, std::uint32_t height) {
  // 4:2:2: every pixel a Y, every pair (an odd last pixel too) one Cb and one Cr.
  std::uint64_t row = std::uint64_t{width} + 2 * ((std::uint64_t{width} + 1) / 2);
  // Width 5 gives 5 + 2*3 = 11 bytes a row, and height 2 then gives 22; 64 bits keep the product
  // of two 32-bit values from wrapping.
  return row * height;
}

bool answerable(const Request& r) {
  using namespace regsvc_limits;
  // The source may be forged: never send more than the picture itself.
  return r.width >= 1 && r.width <= kMaxImageWidth && r.height >= 1 && r.height <= kMaxImageHeight &&
         r.size <= kMaxDatagram - kReplyHeaderSize && r.size <= picture_size(r.width, r.height);
}

std::vector<std::uint8_t> build_reply(const Request& r, std::uint32_t src_addr, std::uint16_t src_port,
                                      std::span<const std::uint8_t> image) {
  if (!answerable(r)) return {};
  // Zero-filled, so bytes that no field writes, and any picture bytes the image does not supply,
  // stay zero.
  std::vector<std::uint8_t> b(kReplyHeaderSize + r.size, 0);
  wire::put_be32(&b[reply_off::kType], kReplyType);
  wire::put_be32(&b[reply_off::kMagic], kReplyMagic);
  std::copy_n(r.mac, kMacLen, &b[reply_off::kMac]);
  wire::put_addr_reversed(&b[reply_off::kSrcAddr], src_addr);
  wire::put_be16(&b[reply_off::kSrcPort], src_port);
  wire::put_be32(&b[reply_off::kWidth], r.width);
  wire::put_be32(&b[reply_off::kHeight], r.height);
  wire::put_be32(&b[reply_off::kForeground], r.foreground);
  wire::put_be32(&b[reply_off::kBackground], r.background);
  wire::put_be32(&b[reply_off::kImageSize], r.size);
  std::size_t n = std::min<std::size_t>(image.size(), r.size);
  std::copy_n(image.begin(), n, b.begin() + kReplyHeaderSize);
  // A uint32_t start makes the sum run in 32 bits, wrapping modulo 2^32; only the picture bytes
  // count.
  auto sum = std::accumulate(b.begin() + kReplyHeaderSize, b.end(), std::uint32_t{0});
  wire::put_le32(&b[reply_off::kChecksum], sum);
  return b;
}

}  // namespace zelsms::nameimg
