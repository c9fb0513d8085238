#pragma once
// The registration exchange: a 52-byte request from the box (usually broadcast) and a
// 52-byte reply naming where the UI, streaming and console servers listen. Fields are
// big-endian; addresses are copied in network order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelsms::reg {

constexpr std::size_t kSize = 52;
constexpr std::uint32_t kType = 1;
constexpr std::uint32_t kRequestMagic = 0xBABEFAFE;
constexpr std::uint32_t kReplyMagic = 0xFAFEBABE;
constexpr std::size_t kMacLen = 6;

namespace req_off {
constexpr std::size_t kType = 0;     // BE32, must be 1
constexpr std::size_t kMagic = 4;    // BE32, must be kRequestMagic
constexpr std::size_t kMac = 8;      // 6 bytes
constexpr std::size_t kClaimed = 16; // address, traced only
}  // namespace req_off

namespace reply_off {
constexpr std::size_t kType = 0;
constexpr std::size_t kMagic = 4;
constexpr std::size_t kMac = 8;          // the PC adapter owning the UI address
constexpr std::size_t kSrcAddr = 16;     // the request's source
constexpr std::size_t kSrcPort = 20;     // BE16
constexpr std::size_t kUiAddr = 24;
constexpr std::size_t kUiPort = 28;      // BE16
constexpr std::size_t kStreamAddr = 32;
constexpr std::size_t kStreamPort = 36;  // BE16
constexpr std::size_t kConsole = 40;     // BE32, 0 or 1
constexpr std::size_t kConsAddr = 44;
constexpr std::size_t kConsPort = 48;    // BE16
}  // namespace reply_off
static_assert(reply_off::kConsPort + 4 == kSize);
static_assert(req_off::kClaimed + 4 + 32 == kSize);

struct Request {
  std::array<std::uint8_t, kMacLen> mac{};
  std::uint32_t claimed = 0;  // network order
};

// Addresses in network order, ports in host order.
struct Reply {
  std::array<std::uint8_t, kMacLen> mac{};
  std::uint32_t src_addr = 0;
  std::uint16_t src_port = 0;
  std::uint32_t ui_addr = 0;
  std::uint16_t ui_port = 0;
  std::uint32_t stream_addr = 0;
  std::uint16_t stream_port = 0;
  std::uint32_t console = 0;
  std::uint32_t cons_addr = 0;
  std::uint16_t cons_port = 0;
};

// nullopt unless the datagram has exactly kSize bytes, type 1 and the request magic.
std::optional<Request> parse_request(std::span<const std::uint8_t> datagram);
std::array<std::uint8_t, kSize> build_reply(const Reply& r);

}  // namespace zelsms::reg
