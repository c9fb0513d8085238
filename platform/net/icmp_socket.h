#pragma once
// A raw IPv4 ICMP socket that sees only echo replies (ICMP_FILTER); what it receives
// starts with the IP header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/result.h"

namespace qbx::net {

class IcmpSocket {
 public:
  // Needs CAP_NET_RAW.
  static Result<IcmpSocket> open();
  IcmpSocket(IcmpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  IcmpSocket& operator=(IcmpSocket&&) = delete;
  IcmpSocket(const IcmpSocket&) = delete;
  ~IcmpSocket();

  // Sends one ICMP message (no IP header) to dst (network order); the bytes sent.
  Result<std::size_t> send_to(std::uint32_t dst, std::span<const std::uint8_t> message);
  // True when a packet is waiting, false after timeout_ms without one.
  Result<bool> wait_readable(int timeout_ms);
  // One packet (IP header first), cut to the buffer; its sender in *from.
  Result<std::size_t> receive(std::span<std::uint8_t> buffer, std::uint32_t* from);

 private:
  explicit IcmpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qbx::net
