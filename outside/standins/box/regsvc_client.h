#pragma once
// The box's side of the three UDP exchanges that find the PC: registration, ID request
// (BOOTP layout) and name image. Each request goes out from the port its answer comes
// back to.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/shared_names.h"
#include "platform/base/result.h"

namespace qbx::box {

constexpr std::uint16_t kRegPort = names::kRegistrationPort;
constexpr std::uint16_t kRegReplyPort = names::kRegistrationReplyPort;
using names::kIdPort;
using names::kIdReplyPort;
constexpr std::uint16_t kNamePort = names::kNameImagePort;
constexpr std::uint16_t kNameReplyPort = names::kNameImageReplyPort;

constexpr std::size_t kRegSize = 52;
constexpr std::size_t kIdSize = 300;
constexpr std::size_t kIdSizeBootpPort = 548;
constexpr std::size_t kNameRequestSize = 44;
constexpr std::size_t kNameReplyHeader = 48;
// Largest datagram the box takes.
constexpr std::size_t kMaxReply = 65535;

constexpr std::uint32_t kRegRequestMagic = 0xBABEFAFE;
constexpr std::uint32_t kRegReplyMagic = 0xFAFEBABE;
constexpr std::uint32_t kNameReplyMagic = 0xAFEFABEB;

using Mac = std::array<std::uint8_t, 6>;

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::uint32_t from = 0;  // network order
  std::uint16_t from_port = 0;
};

struct UdpExchange {
  std::string server;            // dotted address; a broadcast address is allowed
  std::uint16_t port = 0;
  std::uint16_t reply_port = 0;  // the request leaves from this port and the answer comes to it
  std::string local;             // address to bind; empty for any
  // When set, the answer is taken from the frames arriving on this interface, as a box
  // does before it uses its address (needs CAP_NET_RAW).
  std::string interface;
  int timeout_ms = 5000;
};

// Sends the request and waits for one datagram at the reply port. Error code ETIMEDOUT
// when nothing came.
Result<Datagram> udp_exchange(const UdpExchange& x, std::span<const std::uint8_t> request);

// Registration. Addresses network order, ports host order.
std::vector<std::uint8_t> registration_request(const Mac& mac, std::uint32_t claimed,
                                               std::uint32_t type = 1, std::uint32_t magic = kRegRequestMagic);
struct RegistrationReply {
  std::uint32_t type = 0;
  std::uint32_t magic = 0;
  Mac pc_mac{};
  std::uint32_t box_addr = 0;
  std::uint16_t box_port = 0;
  std::uint32_t ui_addr = 0;
  std::uint16_t ui_port = 0;
  std::uint32_t stream_addr = 0;
  std::uint16_t stream_port = 0;
  std::uint32_t console = 0;
  std::uint32_t console_addr = 0;
  std::uint16_t console_port = 0;
};
Result<RegistrationReply> parse_registration_reply(std::span<const std::uint8_t> d);

// ID request in BOOTP layout.
std::vector<std::uint8_t> id_request(const Mac& mac, std::uint32_t ciaddr, std::size_t size = kIdSize,
                                     std::uint32_t xid = 0x51420001);
struct IdReply {
  std::uint8_t op = 0;
  std::uint32_t xid = 0;
  std::uint32_t ciaddr = 0;
  std::uint32_t yiaddr = 0;
  std::uint32_t siaddr = 0;
  Mac chaddr{};
  std::string file;
};
Result<IdReply> parse_id_reply(std::span<const std::uint8_t> d);

// Name image. Colours 0x00RRGGBB.
struct NameImageAsk {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t foreground = 0xFFFFFF;
  std::uint32_t background = 0;
  std::uint32_t size = 0;
};
std::vector<std::uint8_t> name_request(const Mac& mac, const NameImageAsk& ask);
struct NameImageReply {
  std::uint32_t type = 0;
  std::uint32_t magic = 0;
  Mac mac{};
  std::uint32_t box_addr = 0;  // network order, turned back from the reply's reversed bytes
  std::uint16_t box_port = 0;
  NameImageAsk ask;
  std::uint32_t checksum = 0;
  std::vector<std::uint8_t> image;
  // The sum of the picture's bytes, to hold against checksum.
  std::uint32_t sum() const;
};
// Refused when shorter than the header or when the picture's length differs from size.
Result<NameImageReply> parse_name_reply(std::span<const std::uint8_t> d);

// The MAC of the local interface that holds addr (network order); nullopt-like zeros
// when none does.
Mac interface_mac(std::uint32_t local_addr);
// The local address the system would send from to reach server; 0 when unknown.
std::uint32_t local_address_towards(const std::string& server, std::uint16_t port);

}  // namespace qbx::box
