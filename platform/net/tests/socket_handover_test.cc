/*
 * Tests the hand-over path with real sockets. TcpPair makes a connected loopback TCP pair, and
 * record_for describes and encodes one end. The tests check the record's little-endian layout and
 * which sockets describe_socket refuses. They check that decode bounds the name field, and that a
 * handed-over socket arrives close-on-exec and still carries data. send_with_fds writes raw
 * messages with zero to two descriptors, so the bad-sender cases can break the protocol in ways
 * send_socket does not, and each must get its own error code from receive_socket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/net/handover_record.h"
#include "platform/net/socket_handover.h"

namespace qbx::net {
namespace {

// A connected pair of TCP sockets on loopback.
struct TcpPair {
  sys::UniqueFd client, server;
  TcpPair() {
    sys::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen port back into sa
    // for connect.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The listener closes when the constructor returns; the connected client and server ends stay
    // open.
    server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

// Reads four bytes, least significant first; the top byte is widened to uint32 before the 24-bit
// shift, so a byte of 0x80 or more does not shift into an int's sign bit.
std::uint32_t le32_at(const handover::Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The process number passed here is what the layout test finds at kProviderReserved and what
// decode returns as target_process.
handover::Bytes record_for(int sock, std::uint32_t process) {
  auto r = handover::describe_socket(sock, process);
  EXPECT_TRUE(r.ok()) << r.error().message;
  auto bytes = handover::encode(r.value());
  EXPECT_TRUE(bytes.ok());
  return bytes.value();
}

TEST(HandoverRecord, LayoutOfATcpSocket) {
  TcpPair tcp;
  auto b = record_for(tcp.server.get(), 4242);
  EXPECT_EQ(le32_at(b, handover::kVersion), 2u);
  // The inet family, a 16-byte address size for both limits, stream type and the TCP protocol are
  // stored as 2, 16, 1 and 6.
  EXPECT_EQ(le32_at(b, handover::kAddressFamily), 2u);
  EXPECT_EQ(le32_at(b, handover::kMaxSockAddr), 16u);
  EXPECT_EQ(le32_at(b, handover::kMinSockAddr), 16u);
  EXPECT_EQ(le32_at(b, handover::kSocketType), 1u);
  EXPECT_EQ(le32_at(b, handover::kProtocol), 6u);
  EXPECT_EQ(le32_at(b, handover::kProviderReserved), 4242u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + handover::kProtocolName)), "TCP/IP");
  // Everything not filled stays zero.
  for (std::size_t at : {handover::kServiceFlags1, handover::kProviderFlags, handover::kCatalogEntryId,
                         handover::kChainLength, handover::kNetworkByteOrder, handover::kMessageSize}) {
    EXPECT_EQ(le32_at(b, at), 0u) << at;
  }
  // Past the six characters of "TCP/IP", every byte up to the record's end is zero, the name's
  // terminator included.
  for (std::size_t i = handover::kProtocolName + 6; i < handover::kRecordSize; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(HandoverRecord, OnlyInternetStreamSocketsAreDescribed) {
  int fds[2];
  // A pipe is not a socket and gives ENOTSOCK, a Unix socket gives EAFNOSUPPORT, and a UDP socket
  // is refused with any code.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  sys::UniqueFd r(fds[0]), w(fds[1]);
  EXPECT_EQ(handover::describe_socket(r.get(), 1).error().code, ENOTSOCK);
  sys::UniqueFd unix_sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(handover::describe_socket(unix_sock.get(), 1).error().code, EAFNOSUPPORT);
  sys::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(handover::describe_socket(udp.get(), 1).ok());
}

TEST(HandoverRecord, DecodeStopsAtTheNameField) {
  handover::Bytes b{};
  // The name field is filled completely with no terminator; decode keeps at most one byte less
  // than the field.
  std::memset(b.data() + handover::kProtocolName, 'x', handover::kProtocolNameSize);  // no terminator
  EXPECT_EQ(handover::decode(b).protocol_name.size(), handover::kProtocolNameSize - 1);
}

TEST(SocketHandover, TheSocketArrivesAndWorks) {
  TcpPair tcp;
  auto channel = make_handover_channel();
  ASSERT_TRUE(channel.ok());
  auto bytes = record_for(tcp.server.get(), 77);
  ASSERT_TRUE(send_socket(channel->parent.get(), bytes, tcp.server.get()).ok());
  // With the sender's copy closed, the data sent below can only travel through the received
  // descriptor.
  tcp.server.reset();  // the receiver's copy is now the only one

  auto got = receive_socket(channel->child.get(), 2000);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->bytes, bytes);
  EXPECT_EQ(got->record.address_family, handover::kFamilyInet);
  EXPECT_EQ(got->record.target_process, 77u);
  EXPECT_EQ(got->record.protocol_name, "TCP/IP");
  // Checks that MSG_CMSG_CLOEXEC took effect on the received descriptor.
  EXPECT_NE(::fcntl(got->socket.get(), F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_EQ(::send(got->socket.get(), "hi", 2, MSG_NOSIGNAL), 2);
  char buf[2];
  // MSG_WAITALL waits until both bytes have arrived.
  ASSERT_EQ(::recv(tcp.client.get(), buf, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
}

// What a faulty or hostile sender can do, and what the receiver answers.
struct BadSender {
  const char* name;
  std::function<void(int channel, int tcp, int other)> send;
  int error;
};

// The control buffer holds up to two descriptors; a count of 0 sends plain data, and the assert
// needs the whole payload to go in one call.
void send_with_fds(int channel, const void* data, std::size_t size, const int* fds, int count) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (count > 0) {
    msg.msg_control = control;
    // controllen is sized for count, so the kernel sees exactly count descriptors.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  ASSERT_EQ(::sendmsg(channel, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

TEST(SocketHandover, RefusesWhatIsNotOneWholeRecordWithItsSocket) {
  const BadSender cases[] = {
      {"nothing sent", [](int, int, int) {}, ETIMEDOUT},
      {"record without a socket",
       [](int ch, int tcp, int) {
         auto b = record_for(tcp, 1);
         send_with_fds(ch, b.data(), b.size(), nullptr, 0);
       },
       EBADF},
      {"short record, then closed",
       [](int ch, int tcp, int) {
         auto b = record_for(tcp, 1);
         // 100 bytes go with the socket, then the write side is shut, so the next read returns 0
         // before the record is full and gives EPIPE.
         send_with_fds(ch, b.data(), 100, &tcp, 1);
         ::shutdown(ch, SHUT_WR);
       },
       EPIPE},
      {"two descriptors",
       [](int ch, int tcp, int other) {
         auto b = record_for(tcp, 1);
         int fds[2] = {tcp, other};
         // Two descriptors fit in the receiver's room for four, so there is no truncation; the
         // count check gives EMSGSIZE.
         send_with_fds(ch, b.data(), b.size(), fds, 2);
       },
       EMSGSIZE},
      {"record of another kind of socket",
       [](int ch, int tcp, int other) {
         auto r = handover::describe_socket(tcp, 1).value();
         // The record says IPv6 while an IPv4 socket is sent, so the domain check gives
         // EPROTOTYPE.
         r.address_family = handover::kFamilyInet6;
         auto b = handover::encode(r).value();
         send_with_fds(ch, b.data(), b.size(), &other, 1);
       },
       EPROTOTYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPair tcp;
    // An unconnected socket, used as the extra or mismatched descriptor.
    sys::UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto channel = make_handover_channel();
    ASSERT_TRUE(channel.ok());
    c.send(channel->parent.get(), tcp.server.get(), other.get());
    // 300 ms keeps the nothing-sent case short.
    auto got = receive_socket(channel->child.get(), 300);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, c.error) << got.error().message;
  }
}

}  // namespace
}  // namespace qbx::net
