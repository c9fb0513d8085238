#pragma once
// The ID exchange in BOOTP layout (RFC 951): the reply is the request with op, yiaddr,
// siaddr and the boot file name replaced. 300 bytes, or 548 on the BOOTP server port.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelsms::bootp {

constexpr std::size_t kSize = 300;
constexpr std::size_t kSizeOnServerPort = 548;
constexpr std::uint16_t kServerPort = 67;
constexpr std::size_t kMacLen = 6;

namespace off {
constexpr std::size_t kOp = 0;
constexpr std::size_t kHtype = 1;
constexpr std::size_t kHlen = 2;
constexpr std::size_t kCiaddr = 12;
constexpr std::size_t kYiaddr = 16;
constexpr std::size_t kSiaddr = 20;
constexpr std::size_t kChaddr = 28;  // 16 bytes; the first 6 are the box's MAC
constexpr std::size_t kFile = 108;
constexpr std::size_t kFileLen = 128;
}  // namespace off
static_assert(off::kFile + off::kFileLen == 236, "RFC 951 fixed part ends with the file field");
static_assert(off::kFile + off::kFileLen <= kSize);

constexpr std::uint8_t kOpRequest = 1;
constexpr std::uint8_t kOpReply = 2;
constexpr std::uint8_t kHtypeEthernet = 1;
constexpr std::uint8_t kHlenEthernet = 6;

// The length a request must have on a socket of this local port.
constexpr std::size_t request_size(std::uint16_t local_port) {
  return local_port == kServerPort ? kSizeOnServerPort : kSize;
}

struct Request {
  std::uint32_t ciaddr = 0;  // network order; 0 for none
  std::array<std::uint8_t, kMacLen> mac{};
};

// nullopt unless the datagram has the expected size, op 1, htype 1 and hlen 6.
std::optional<Request> parse_request(std::span<const std::uint8_t> datagram, std::size_t expected_size);
// A copy of the request with op 2, yiaddr, siaddr and file (zero-padded, cut at 128 bytes).
std::vector<std::uint8_t> build_reply(std::span<const std::uint8_t> request, std::uint32_t yiaddr,
                                      std::uint32_t siaddr, std::string_view file);

}  // namespace zelsms::bootp
