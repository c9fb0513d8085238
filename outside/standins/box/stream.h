#pragma once
// The box's side of the streaming protocol: 40-byte headers, a name after an open,
// data after a read or a fast read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_names.h"
#include "outside/standins/box/connection.h"
#include "platform/base/result.h"

namespace qbx::box {

using names::kStreamPort;
constexpr std::size_t kStreamHeader = 40;

struct StreamHeader {
  std::array<std::uint8_t, kStreamHeader> b{};

  std::uint8_t type() const { return b[0]; }
  std::uint8_t status() const { return b[1]; }
  std::uint16_t be16(std::size_t off) const;
  std::uint32_t be32(std::size_t off) const;
  // Two big-endian halves, low half first.
  std::int64_t i64(std::size_t low_off, std::size_t high_off) const;
  void put_be16(std::size_t off, std::uint16_t v);
  void put_be32(std::size_t off, std::uint32_t v);
};

struct OpenReply {
  StreamHeader header;
  std::uint8_t kind() const { return header.b[4]; }
  std::uint16_t width() const { return header.be16(8); }
  std::uint16_t height() const { return header.be16(10); }
  std::uint32_t rate() const { return header.be32(12); }
  std::int64_t size() const { return header.i64(16, 20); }
  std::int64_t dropoff() const { return header.i64(24, 28); }
  std::uint32_t stream_id() const { return header.be32(32); }
};

struct DataReply {
  StreamHeader header;
  std::vector<std::uint8_t> data;
  std::int64_t position = 0;
  std::uint8_t end_flag = 0;  // fast read only
};

class StreamClient {
 public:
  static Result<StreamClient> connect(const std::string& addr, std::uint16_t port, int timeout_ms);
  // Connects from the given local address (another box on the same machine).
  static Result<StreamClient> connect_from(const std::string& local, const std::string& addr,
                                           std::uint16_t port, int timeout_ms);
  explicit StreamClient(Connection c) : conn_(std::move(c)) {}

  Result<OpenReply> open(const std::string& name);
  Result<DataReply> read(std::uint32_t count);
  // The same into a reply kept by the caller, whose buffer is reused from read to read.
  Result<void> read_into(std::uint32_t count, DataReply& reply);
  Result<DataReply> fast(bool forward);
  Result<StreamHeader> seek(std::int64_t offset, std::uint32_t whence);
  Result<StreamHeader> seek_halves(std::uint32_t low, std::uint32_t high, std::uint32_t whence);
  Result<StreamHeader> close(std::uint32_t stream_id);
  Result<StreamHeader> echo(const StreamHeader& h);

  // Raw access for tests of odd requests.
  Result<void> send(const StreamHeader& h, const std::vector<std::uint8_t>& extra = {});
  Result<StreamHeader> receive(int timeout_ms);
  Connection& connection() { return conn_; }
  // Per reply; a transcoded read may wait about 20 s for the transcoder.
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

 private:
  Result<DataReply> data_reply(std::size_t count_off, std::size_t pos_low, std::size_t pos_high);
  Result<void> data_reply_into(DataReply& d, std::size_t count_off, std::size_t pos_low, std::size_t pos_high);
  Connection conn_;
  int timeout_ms_ = 10000;
};

}  // namespace qbx::box
