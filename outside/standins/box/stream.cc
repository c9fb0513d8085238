/*
 * The client side of the streaming protocol. Each request is a 40-byte header whose first byte is
 * the request type, with big-endian fields at fixed offsets and, for an open, the name's bytes
 * after it. Each call then reads one 40-byte reply header. A read or fast read reply also carries
 * a byte count in that header, and that many data bytes follow it. 64-bit positions travel as two
 * 32-bit halves. Every reply waits up to the client's timeout_ms_, except a direct receive, which
 * takes its own.
 */
#include "outside/standins/box/stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/byte_order.h"

namespace qbx::box {

std::uint16_t StreamHeader::be16(std::size_t off) const { return qbx::base::get_be16(b.data() + off); }
std::uint32_t StreamHeader::be32(std::size_t off) const { return qbx::base::get_be32(b.data() + off); }
std::int64_t StreamHeader::i64(std::size_t low_off, std::size_t high_off) const {
  // The high half moves up 32 bits and is OR'd with the low half, e.g. high 1 and low 2 give
  // 4294967298; a high half with its top bit set gives a negative result.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(be32(high_off)) << 32 | be32(low_off));
}
void StreamHeader::put_be16(std::size_t off, std::uint16_t v) { qbx::base::put_be16(b.data() + off, v); }
void StreamHeader::put_be32(std::size_t off, std::uint32_t v) { qbx::base::put_be32(b.data() + off, v); }

Result<StreamClient> StreamClient::connect(const std::string& addr, std::uint16_t port, int timeout_ms) {
  auto c = Connection::connect(addr, port, timeout_ms);
  if (!c) return c.error();
  return StreamClient(std::move(c).value());
}

Result<StreamClient> StreamClient::connect_from(const std::string& local, const std::string& addr,
                                               std::uint16_t port, int timeout_ms) {
  // The socket is non-blocking, so connect normally returns EINPROGRESS; completion is then
  // awaited by polling for POLLOUT, and SO_ERROR tells whether it succeeded.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno_error("socket");
  Connection c(fd);  // owns fd from here on
  sockaddr_in me{};
  me.sin_family = AF_INET;
  // The local port stays zero, so the kernel picks it and only the source address is fixed.
  if (inet_pton(AF_INET, local.c_str(), &me.sin_addr) != 1) return Error{EINVAL, "bad local address " + local};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return errno_error("bind " + local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) return Error{EINVAL, "bad address " + addr};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    return errno_error("connect " + addr);
  }
  pollfd p{fd, POLLOUT, 0};
  // A poll result of 0 (time ran out) and -1 (poll failed) are both reported as a timeout.
  if (::poll(&p, 1, timeout_ms) != 1) return Error{ETIMEDOUT, "connect " + addr + ": timed out"};
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    // errno is set from SO_ERROR so that errno_error reports the connect's own reason.
    errno = err;
    return errno_error("connect " + addr);
  }
  return StreamClient(std::move(c));
}

Result<void> StreamClient::send(const StreamHeader& h, const std::vector<std::uint8_t>& extra) {
  // The header and the extra bytes are joined into one buffer and written together.
  std::vector<std::uint8_t> out(h.b.begin(), h.b.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return conn_.write_all(out, timeout_ms_);
}

Result<StreamHeader> StreamClient::receive(int timeout_ms) {
  StreamHeader h;
  auto r = conn_.read_exact(h.b, timeout_ms);
  if (!r) return r.error();
  return h;
}

Result<OpenReply> StreamClient::open(const std::string& name) {
  StreamHeader h;
  // Open is type 2; the name's length goes at offset 36 and the name itself follows the header.
  h.b[0] = 2;
  h.put_be16(36, static_cast<std::uint16_t>(name.size()));
  auto s = send(h, std::vector<std::uint8_t>(name.begin(), name.end()));
  if (!s) return s.error();
  auto r = receive(timeout_ms_);
  if (!r) return r.error();
  return OpenReply{r.value()};
}

Result<void> StreamClient::data_reply_into(DataReply& d, std::size_t count_off, std::size_t pos_low,
                                           std::size_t pos_high) {
  auto r = receive(timeout_ms_);
  if (!r) return r.error();
  d.header = r.value();
  std::uint32_t n = d.header.be32(count_off);
  // An announced count above 64 MiB (67108864 bytes) is refused before any buffer grows; the error
  // code is 0 because no system call failed.
  if (n > (64u << 20)) return Error{0, "reply announces " + std::to_string(n) + " bytes"};
  d.position = d.header.i64(pos_low, pos_high);
  d.data.resize(n);  // no new memory when a buffer of this size is reused
  // With a count of zero, nothing beyond the header is read.
  if (n > 0) {
    auto rd = conn_.read_exact(d.data, timeout_ms_);
    if (!rd) return rd.error();
  }
  return {};
}

Result<DataReply> StreamClient::data_reply(std::size_t count_off, std::size_t pos_low, std::size_t pos_high) {
  DataReply d;
  auto r = data_reply_into(d, count_off, pos_low, pos_high);
  if (!r) return r.error();
  return d;
}

Result<DataReply> StreamClient::read(std::uint32_t count) {
  DataReply d;
  auto r = read_into(count, d);
  if (!r) return r.error();
  return d;
}

Result<void> StreamClient::read_into(std::uint32_t count, DataReply& reply) {
  StreamHeader h;
  // Read is type 4, with the count asked for at offset 8; the reply's count is at 8 and its
  // position halves at 12 (low) and 16 (high).
  h.b[0] = 4;
  h.put_be32(8, count);
  auto s = send(h);
  if (!s) return s.error();
  return data_reply_into(reply, 8, 12, 16);
}

Result<DataReply> StreamClient::fast(bool forward) {
  StreamHeader h;
  // Fast read is type 5, with the direction at byte 9; the reply's count is at 12, its position at
  // 16 and 20, and its end flag at byte 8.
  h.b[0] = 5;
  h.b[9] = forward ? 1 : 0;
  auto s = send(h);
  if (!s) return s.error();
  auto d = data_reply(12, 16, 20);
  // end_flag is set only when the reply arrived whole.
  if (d) d->end_flag = d->header.b[8];
  return d;
}

Result<StreamHeader> StreamClient::seek_halves(std::uint32_t low, std::uint32_t high, std::uint32_t whence) {
  StreamHeader h;
  // Seek is type 7, with the low half, the high half and whence at offsets 8, 12 and 16; the reply
  // is a bare header.
  h.b[0] = 7;
  h.put_be32(8, low);
  h.put_be32(12, high);
  h.put_be32(16, whence);
  auto s = send(h);
  if (!s) return s.error();
  return receive(timeout_ms_);
}

Result<StreamHeader> StreamClient::seek(std::int64_t offset, std::uint32_t whence) {
  // A negative offset passes through as two's complement, e.g. -1 gives 0xFFFFFFFF for both
  // halves.
  auto u = static_cast<std::uint64_t>(offset);
  return seek_halves(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32), whence);
}

Result<StreamHeader> StreamClient::close(std::uint32_t stream_id) {
  StreamHeader h;
  // Close is type 3, with the stream id at offset 4.
  h.b[0] = 3;
  h.put_be32(4, stream_id);
  auto s = send(h);
  if (!s) return s.error();
  return receive(timeout_ms_);
}

Result<StreamHeader> StreamClient::echo(const StreamHeader& h) {
  // The caller's header goes out as given, which lets tests send any type or field.
  auto s = send(h);
  if (!s) return s.error();
  return receive(timeout_ms_);
}

}  // namespace qbx::box
