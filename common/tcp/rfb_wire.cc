/*
 * Packs and unpacks the RFB security word and the 24-byte ServerInit header field by field, at the
 * offsets rfb_wire.h fixes. Every multi-byte value goes through put_be16/put_be32 or
 * get_be16/get_be32, so it is big-endian. The name's bytes follow the header on the wire and are
 * not part of these arrays.
 */
#include "common/tcp/rfb_wire.h"

namespace qbx::common::rfb {

std::array<std::uint8_t, kSecurityLength> encode_security(std::uint32_t type) {
  std::array<std::uint8_t, kSecurityLength> out{};
  // The array starts zeroed and put_be32 writes all four bytes, so kSecurityNone gives 00 00 00
  // 01.
  put_be32(out, 0, type);
  return out;
}

std::array<std::uint8_t, server_init::kSize> encode_server_init(const ServerInit& init) {
  namespace pf = pixel_format;
  std::array<std::uint8_t, server_init::kSize> out{};
  put_be16(out, server_init::kWidth, init.width);
  put_be16(out, server_init::kHeight, init.height);
  // A 16-byte view at offset 4, so the pixel_format offsets count from the format's start. The
  // three padding bytes stay zero from the array's value-initialisation.
  auto fmt = std::span(out).subspan(server_init::kPixelFormat, pf::kSize);
  fmt[pf::kBitsPerPixel] = init.format.bits_per_pixel;
  fmt[pf::kDepth] = init.format.depth;
  fmt[pf::kBigEndian] = init.format.big_endian;
  fmt[pf::kTrueColour] = init.format.true_colour;
  put_be16(fmt, pf::kRedMax, init.format.red_max);
  put_be16(fmt, pf::kGreenMax, init.format.green_max);
  put_be16(fmt, pf::kBlueMax, init.format.blue_max);
  fmt[pf::kRedShift] = init.format.red_shift;
  fmt[pf::kGreenShift] = init.format.green_shift;
  fmt[pf::kBlueShift] = init.format.blue_shift;
  put_be32(out, server_init::kNameLength, init.name_length);
  return out;
}

ServerInit decode_server_init(std::span<const std::uint8_t, server_init::kSize> bytes) {
  namespace pf = pixel_format;
  ServerInit init;
  init.width = get_be16(bytes, server_init::kWidth);
  init.height = get_be16(bytes, server_init::kHeight);
  // The format view starts at byte 4. Its three padding bytes are never read, so whatever they
  // hold decodes the same.
  auto fmt = std::span<const std::uint8_t>(bytes).subspan(server_init::kPixelFormat, pf::kSize);
  init.format.bits_per_pixel = fmt[pf::kBitsPerPixel];
  init.format.depth = fmt[pf::kDepth];
  init.format.big_endian = fmt[pf::kBigEndian];
  init.format.true_colour = fmt[pf::kTrueColour];
  init.format.red_max = get_be16(fmt, pf::kRedMax);
  init.format.green_max = get_be16(fmt, pf::kGreenMax);
  init.format.blue_max = get_be16(fmt, pf::kBlueMax);
  init.format.red_shift = fmt[pf::kRedShift];
  init.format.green_shift = fmt[pf::kGreenShift];
  init.format.blue_shift = fmt[pf::kBlueShift];
  init.name_length = get_be32(bytes, server_init::kNameLength);
  return init;
}

}  // namespace qbx::common::rfb
