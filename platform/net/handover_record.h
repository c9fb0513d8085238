#pragma once
// The socket hand-over record: the 8-bit protocol-information record of a duplicated
// socket, 372 bytes, little-endian as an x86 writer lays it out. 116 bytes of
// numeric fields, then the 256-byte protocol name. The socket itself travels beside it
// (see socket_handover.h); the record says what it is and for which process it was made.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace qbx::net::handover {

constexpr std::size_t kNumericSize = 116;
constexpr std::size_t kProtocolNameSize = 256;  // terminator included
constexpr std::size_t kRecordSize = kNumericSize + kProtocolNameSize;
static_assert(kRecordSize == 372);

// Offsets of the 32-bit fields.
constexpr std::size_t kServiceFlags1 = 0;
constexpr std::size_t kServiceFlags2 = 4;
constexpr std::size_t kServiceFlags3 = 8;
constexpr std::size_t kServiceFlags4 = 12;
constexpr std::size_t kProviderFlags = 16;
constexpr std::size_t kProviderId = 20;         // 16-byte GUID
constexpr std::size_t kCatalogEntryId = 36;
constexpr std::size_t kChainLength = 40;
constexpr std::size_t kChainEntries = 44;       // 7 entries of 4 bytes
constexpr std::size_t kChainEntryCount = 7;
constexpr std::size_t kVersion = 72;
constexpr std::size_t kAddressFamily = 76;
constexpr std::size_t kMaxSockAddr = 80;
constexpr std::size_t kMinSockAddr = 84;
constexpr std::size_t kSocketType = 88;
constexpr std::size_t kProtocol = 92;
constexpr std::size_t kProtocolMaxOffset = 96;
constexpr std::size_t kNetworkByteOrder = 100;
constexpr std::size_t kSecurityScheme = 104;
constexpr std::size_t kMessageSize = 108;
constexpr std::size_t kProviderReserved = 112;  // here: the process the record was made for
constexpr std::size_t kProtocolName = 116;
static_assert(kChainEntries + 4 * kChainEntryCount == kVersion);
static_assert(kProviderReserved + 4 == kNumericSize);

// Values as the record carries them (Windows's numbers, not Linux's).
constexpr std::int32_t kRecordVersion = 2;
constexpr std::int32_t kFamilyInet = 2;
constexpr std::int32_t kFamilyInet6 = 23;
constexpr std::int32_t kTypeStream = 1;
constexpr std::int32_t kByteOrderBigEndian = 0;
constexpr char kTcpIpName[] = "TCP/IP";

using Bytes = std::array<std::uint8_t, kRecordSize>;

// The fields a receiver uses.
struct Record {
  std::int32_t version = 0;
  std::int32_t address_family = 0;
  std::int32_t max_sockaddr = 0;
  std::int32_t min_sockaddr = 0;
  std::int32_t socket_type = 0;
  std::int32_t protocol = 0;
  std::int32_t network_byte_order = 0;
  std::int32_t message_size = 0;
  std::uint32_t target_process = 0;
  std::string protocol_name;  // up to its terminator, at most 255 bytes
};

// A zeroed record with the fields filled; a protocol name longer than 255 bytes is refused.
Result<Bytes> encode(const Record& record);
Record decode(std::span<const std::uint8_t, kRecordSize> bytes);

// The record of a socket of this process, made for the given process: its family, type
// and protocol as the socket reports them. Fails (with errno) for anything but an IPv4 or
// IPv6 stream socket.
Result<Record> describe_socket(int sock, std::uint32_t target_process);

}  // namespace qbx::net::handover
