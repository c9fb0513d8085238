/*
 * Converts the socket hand-over record between a Record and its 372-byte little-endian layout, and
 * builds a Record that describes a local socket. encode writes only the fields Record carries into
 * a zeroed array, so the flags, provider id, chain and other numeric fields stay zero. decode
 * reads the same fields back and ignores the rest. describe_socket asks the kernel for the
 * socket's family, type and protocol and maps them to the numbers the record uses.
 */
#include "platform/net/handover_record.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qbx::net::handover {
namespace {

// Stores the least significant byte first, whatever the host order: 0x01020304 is stored as 04 03
// 02 01.
void put32(Bytes& out, std::size_t offset, std::uint32_t v) {
  out[offset] = static_cast<std::uint8_t>(v);
  out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  out[offset + 2] = static_cast<std::uint8_t>(v >> 16);
  out[offset + 3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get32(std::span<const std::uint8_t, kRecordSize> in, std::size_t offset) {
  return static_cast<std::uint32_t>(in[offset]) | static_cast<std::uint32_t>(in[offset + 1]) << 8 |
         static_cast<std::uint32_t>(in[offset + 2]) << 16 | static_cast<std::uint32_t>(in[offset + 3]) << 24;
}

// Reinterprets the unsigned value, so the bytes ff ff ff ff read as -1.
std::int32_t get_int(std::span<const std::uint8_t, kRecordSize> in, std::size_t offset) {
  return static_cast<std::int32_t>(get32(in, offset));
}

int socket_option(int sock, int option, int& value) {
  socklen_t len = sizeof value;
  return ::getsockopt(sock, SOL_SOCKET, option, &value, &len);
}

}  // namespace

Result<Bytes> encode(const Record& r) {
  // A 255-byte name is accepted and a 256-byte one is refused, since the name field must keep a
  // zero byte after the name.
  if (r.protocol_name.size() >= kProtocolNameSize) return Error{EINVAL, "protocol name too long"};
  Bytes out{};
  put32(out, kVersion, static_cast<std::uint32_t>(r.version));
  put32(out, kAddressFamily, static_cast<std::uint32_t>(r.address_family));
  put32(out, kMaxSockAddr, static_cast<std::uint32_t>(r.max_sockaddr));
  put32(out, kMinSockAddr, static_cast<std::uint32_t>(r.min_sockaddr));
  put32(out, kSocketType, static_cast<std::uint32_t>(r.socket_type));
  put32(out, kProtocol, static_cast<std::uint32_t>(r.protocol));
  put32(out, kNetworkByteOrder, static_cast<std::uint32_t>(r.network_byte_order));
  put32(out, kMessageSize, static_cast<std::uint32_t>(r.message_size));
  put32(out, kProviderReserved, r.target_process);
  // No terminator is copied; the zeroed array supplies it. For example, "TCP/IP" fills offsets 116
  // to 121 and everything from 122 on stays zero.
  std::memcpy(out.data() + kProtocolName, r.protocol_name.data(), r.protocol_name.size());
  return out;
}

Record decode(std::span<const std::uint8_t, kRecordSize> in) {
  Record r;
  r.version = get_int(in, kVersion);
  r.address_family = get_int(in, kAddressFamily);
  r.max_sockaddr = get_int(in, kMaxSockAddr);
  r.min_sockaddr = get_int(in, kMinSockAddr);
  r.socket_type = get_int(in, kSocketType);
  r.protocol = get_int(in, kProtocol);
  r.network_byte_order = get_int(in, kNetworkByteOrder);
  r.message_size = get_int(in, kMessageSize);
  r.target_process = get32(in, kProviderReserved);
  const auto* name = reinterpret_cast<const char*>(in.data() + kProtocolName);
  // The writer terminates the name; a record without a terminator is read no further.
  std::size_t length = ::strnlen(name, kProtocolNameSize - 1);
  r.protocol_name.assign(name, length);
  return r;
}

Result<Record> describe_socket(int sock, std::uint32_t target_process) {
  int domain = 0, type = 0, protocol = 0;
  if (socket_option(sock, SO_DOMAIN, domain) != 0) return errno_error("socket family");
  if (socket_option(sock, SO_TYPE, type) != 0) return errno_error("socket type");
  if (socket_option(sock, SO_PROTOCOL, protocol) != 0) return errno_error("socket protocol");
  Record r;
  r.version = kRecordVersion;
  switch (domain) {
    case AF_INET:
      r.address_family = kFamilyInet;
      // Both fields get the family's one sockaddr size, for example 16 for sockaddr_in.
      r.max_sockaddr = r.min_sockaddr = sizeof(sockaddr_in);
      break;
    case AF_INET6:
      r.address_family = kFamilyInet6;
      r.max_sockaddr = r.min_sockaddr = sizeof(sockaddr_in6);
      break;
    default:
      return Error{EAFNOSUPPORT, "not an internet socket"};
  }
  // The family is checked first, so a socket that is neither internet nor stream fails with
  // EAFNOSUPPORT.
  if (type != SOCK_STREAM) return Error{ESOCKTNOSUPPORT, "not a stream socket"};
  r.socket_type = kTypeStream;
  // The protocol number is copied as the kernel reports it, without mapping.
  r.protocol = protocol;
  r.network_byte_order = kByteOrderBigEndian;
  r.message_size = 0;
  r.target_process = target_process;
  r.protocol_name = kTcpIpName;
  return r;
}

}  // namespace qbx::net::handover
