#pragma once
// RFB 3.3 handshake messages (RFC 6143 with the 3.3 security step), all multi-byte
// fields big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/tcp/screen_format.h"

#include "platform/base/byte_order.h"

namespace qbx::common::rfb {

// ProtocolVersion: "RFB 003.003\n".
constexpr std::size_t kVersionLength = 12;
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 3;
constexpr char kVersionFormat[] = "RFB %03d.%03d\n";

// 3.3 security: the server names one type as a 32-bit value.
constexpr std::size_t kSecurityLength = 4;
constexpr std::uint32_t kSecurityInvalid = 0;  // followed by a reason string
constexpr std::uint32_t kSecurityNone = 1;

// ClientInit: one byte, the shared flag.
constexpr std::size_t kClientInitLength = 1;

// PIXEL_FORMAT, 16 bytes.
namespace pixel_format {
constexpr std::size_t kBitsPerPixel = 0;
constexpr std::size_t kDepth = 1;
constexpr std::size_t kBigEndian = 2;
constexpr std::size_t kTrueColour = 3;
constexpr std::size_t kRedMax = 4;
constexpr std::size_t kGreenMax = 6;
constexpr std::size_t kBlueMax = 8;
constexpr std::size_t kRedShift = 10;
constexpr std::size_t kGreenShift = 11;
constexpr std::size_t kBlueShift = 12;
constexpr std::size_t kPadding = 13;  // 3 bytes
constexpr std::size_t kSize = 16;
}  // namespace pixel_format

// ServerInit up to the name, 24 bytes; the name's bytes follow.
namespace server_init {
constexpr std::size_t kWidth = 0;
constexpr std::size_t kHeight = 2;
constexpr std::size_t kPixelFormat = 4;
constexpr std::size_t kNameLength = kPixelFormat + pixel_format::kSize;
constexpr std::size_t kSize = kNameLength + 4;
}  // namespace server_init
static_assert(server_init::kSize == 24);
static_assert(pixel_format::kPadding + 3 == pixel_format::kSize);

constexpr std::string_view kDesktopName = "rfbwindows";

inline void put_be16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  qbx::base::put_be16(out.subspan(at, 2).data(), v);
}
inline void put_be32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
  qbx::base::put_be32(out.subspan(at, 4).data(), v);
}
inline std::uint16_t get_be16(std::span<const std::uint8_t> in, std::size_t at) {
  return qbx::base::get_be16(in.subspan(at, 2).data());
}
inline std::uint32_t get_be32(std::span<const std::uint8_t> in, std::size_t at) {
  return qbx::base::get_be32(in.subspan(at, 4).data());
}

struct ServerInit {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  PixelFormat format{};
  std::uint32_t name_length = 0;
};

std::array<std::uint8_t, kSecurityLength> encode_security(std::uint32_t type);
std::array<std::uint8_t, server_init::kSize> encode_server_init(const ServerInit& init);
ServerInit decode_server_init(std::span<const std::uint8_t, server_init::kSize> bytes);

}  // namespace qbx::common::rfb
