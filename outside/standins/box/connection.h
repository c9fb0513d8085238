#pragma once
// The box's end of a TCP connection to the PC, every call bounded by a time-out.
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace qbx::box {

class Connection {
 public:
  // addr is a dotted IPv4 address.
  static Result<Connection> connect(const std::string& addr, std::uint16_t port, int timeout_ms);
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  int fd() const { return fd_; }
  // Fills all of out, or fails (time-out, error, or the peer closed first).
  Result<void> read_exact(std::span<std::uint8_t> out, int timeout_ms);
  Result<void> write_all(std::span<const std::uint8_t> data, int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace qbx::box
