/*
 * Tests of the socket helpers over loopback. Functions that create sockets return 0 on failure,
 * never hand out a standard descriptor, and set close-on-exec. The receive helpers return 1 when
 * complete, 0 on time-out and -1 when the peer closed or the data did not fit. sock_local_addr and
 * sock_recv_ifindex report, per descriptor, where the last datagram arrived, and forget it when
 * the descriptor number is reused by a new socket.
 */
#include "server/net/socklib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace zelsms {
namespace {

// Loopback in network byte order, the order the helpers take and return.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// True when the descriptor has the close-on-exec flag.
bool cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A connected pair over loopback through tcplisten and tcpaccept.
struct TcpPair {
  int listener = 0;
  int client = -1;
  int server = 0;
  // Port 0 lets the system choose a free port, read back through sock_local_port. A result of 0 is
  // failure, so construction stops there.
  TcpPair() {
    listener = tcplisten(kLoopback, 0);
    if (listener == 0) return;
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kLoopback;
    to.sin_port = htons(sock_local_port(listener));
    if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    // tcpaccept also fills in the peer's address and port.
    server = tcpaccept(listener, &peer_addr, &peer_port);
  }
  ~TcpPair() {
    if (client >= 0) ::close(client);
    if (server > 0) ::close(server);
    if (listener > 0) ::close(listener);
  }
  std::uint32_t peer_addr = 0;
  std::uint16_t peer_port = 0;
};

TEST(SockAddress, TextConversionAndResolve) {
  EXPECT_EQ(addr_text(inet_addr("192.168.1.5")), "192.168.1.5");
  EXPECT_EQ(addr_text(0), "0.0.0.0");

  struct Case {
    const char* text;
    std::uint32_t expect;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"10.77.1.2", inet_addr("10.77.1.2")},
      {"not an address", 0xFFFFFFFFu},
      {"300.1.1.1", 0xFFFFFFFFu},
  };
  // Null and empty text give 0. Text that does not parse, including an octet above 255, gives all
  // ones.
  for (const auto& c : cases) EXPECT_EQ(dotted_addr(c.text), c.expect) << (c.text ? c.text : "null");

  std::uint32_t addr = 123;
  // An empty or null name counts as success and sets the address to 0.
  EXPECT_EQ(resolve("", &addr), 1);
  EXPECT_EQ(addr, 0u);
  addr = 123;
  EXPECT_EQ(resolve(nullptr, &addr), 1);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(resolve("10.77.1.2", &addr), 1);
  EXPECT_EQ(addr, inet_addr("10.77.1.2"));
  EXPECT_EQ(resolve("localhost", &addr), 1);
  EXPECT_EQ(addr, kLoopback);
  // The .invalid domain is reserved and never resolves, so resolve reports failure with 0.
  EXPECT_EQ(resolve("no-such-host.invalid", &addr), 0);
  EXPECT_EQ(sock_startup(), 1);
}

TEST(SockTcp, ListenAcceptGivePeerNoDelayAndCloseOnExec) {
  TcpPair pair;
  // Greater than 2 confirms that none of the standard descriptors was handed out.
  ASSERT_GT(pair.listener, 2);
  ASSERT_GT(pair.server, 2);
  EXPECT_EQ(pair.peer_addr, kLoopback);
  sockaddr_in client{};
  socklen_t len = sizeof client;
  ::getsockname(pair.client, reinterpret_cast<sockaddr*>(&client), &len);
  EXPECT_EQ(pair.peer_port, ntohs(client.sin_port));
  EXPECT_EQ(sock_local_addr(pair.server), kLoopback);

  int nodelay = 0;
  len = sizeof nodelay;
  ::getsockopt(pair.server, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(nodelay, 1);
  EXPECT_TRUE(cloexec(pair.listener));
  EXPECT_TRUE(cloexec(pair.server));

  EXPECT_EQ(tcplisten(inet_addr("192.0.2.1"), 0), 0) << "not a local address";
}

TEST(SockTcp, NeverHandsOutTheStandardDescriptors) {
  // With standard input closed the next socket would be descriptor 0, the failure value.
  int saved = ::dup(0);
  ::close(0);
  // dup kept standard input so dup2 can put it back after the socket is made.
  int s = udpsock(kLoopback, 0);
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_GT(s, 2);
  EXPECT_TRUE(cloexec(s));
  sock_close(s);
}

TEST(SockTcp, TrecvnResults) {
  TcpPair pair;
  ASSERT_GT(pair.server, 0);
  char buf[40] = {};

  ::send(pair.client, "0123456789", 10, 0);
  EXPECT_EQ(trecvn(pair.server, buf, 10, 1000), 1);
  EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0);
  // A zero-byte read succeeds at once; an invalid socket gives 0.
  EXPECT_EQ(trecvn(pair.server, buf, 0, 10), 1);
  EXPECT_EQ(trecvn(kInvalidSocket, buf, 10, 10), 0);
  EXPECT_EQ(trecvn(pair.server, buf, 10, 50), 0) << "nothing sent: time-out";

  // The first 16 bytes of a 40-byte header, then silence: they are kept and the rest,
  // when it comes, completes the same header.
  std::vector<char> header(40);
  std::iota(header.begin(), header.end(), 'A');
  ::send(pair.client, header.data(), 16, 0);
  std::size_t have = 0;
  // On time-out trecvn_keep returns 0 but counts the 16 bytes received in have. The next call
  // continues from there into the same buffer.
  EXPECT_EQ(trecvn_keep(pair.server, buf, 40, &have, 100), 0);
  EXPECT_EQ(have, 16u);
  ::send(pair.client, header.data() + 16, 24, 0);
  EXPECT_EQ(trecvn_keep(pair.server, buf, 40, &have, 1000), 1);
  EXPECT_EQ(have, 40u);
  EXPECT_EQ(std::memcmp(buf, header.data(), 40), 0);

  // The peer closes before all bytes came: -1, with what came still counted.
  ::send(pair.client, "xyz", 3, 0);
  ::shutdown(pair.client, SHUT_WR);
  have = 0;
  // The peer closed after 3 of 10 bytes: -1, with have still showing 3.
  EXPECT_EQ(trecvn_keep(pair.server, buf, 10, &have, 1000), -1);
  EXPECT_EQ(have, 3u);
  // Once the stream has ended, further reads give -1.
  EXPECT_EQ(trecvn(pair.server, buf, 10, 1000), -1);
}

TEST(SockTcp, SendnSendsEverythingAndFailsWithoutSignal) {
  TcpPair pair;
  ASSERT_GT(pair.server, 0);
  std::vector<unsigned char> data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> got;
  // The reader drains the client side alongside sendn, so sendn is never left blocked on a full
  // buffer with nobody reading.
  std::thread reader([&] {
    unsigned char buf[8192];
    while (got.size() < data.size()) {
      ssize_t n = ::recv(pair.client, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  EXPECT_EQ(sendn(pair.server, data.data(), static_cast<int>(data.size())), 1);
  reader.join();
  EXPECT_EQ(got, data);

  EXPECT_EQ(sendn(pair.server, data.data(), 0), 1);
  // A zero or negative length counts as success with nothing sent.
  EXPECT_EQ(sendn(pair.server, data.data(), -5), 1);
  EXPECT_EQ(sendn(kInvalidSocket, data.data(), 10), 0);

  // The peer is gone: the send fails (and no SIGPIPE ends the test).
  ::close(pair.client);
  pair.client = -1;
  int r = 1;
  // Sends after the close can still be accepted into the buffer until the peer's reset comes back,
  // hence up to twenty tries.
  for (int i = 0; i < 20 && r == 1; ++i) r = sendn(pair.server, data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(r, 0);
}

// A receiving socket on loopback and a helper that sends to it from a chosen socket.
struct UdpPeer {
  // Port 0 picks a free port; a failed socket (0) leaves port at 0.
  int sock = udpsock(kLoopback, 0);
  std::uint16_t port = sock ? sock_local_port(sock) : 0;
  ~UdpPeer() {
    if (sock) sock_close(sock);
  }
};

void send_from(int from, const UdpPeer& to, std::size_t size) {
  std::vector<char> data(size, 'd');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = kLoopback;
  sa.sin_port = htons(to.port);
  ::sendto(from, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// tudprecv takes one datagram and succeeds only when its size equals count exactly. Longer,
// shorter and empty datagrams give -1, and silence gives 0.
TEST(SockUdp, TudprecvTakesOneDatagramOfExactlyCountBytes) {
  UdpPeer rx;
  ASSERT_GT(rx.sock, 2);
  int a = udpsock(kLoopback, 0);
  char buf[64];
  std::uint32_t src = 0;
  std::uint16_t port = 0;

  struct Case {
    const char* what;
    std::vector<std::pair<int, std::size_t>> datagrams;  // (sender, size)
    int expect;
  } cases[] = {
      {"one datagram of 52", {{a, 52}}, 1},
      {"60 bytes for 52: does not fit", {{a, 60}}, -1},
      {"40 bytes: judged alone", {{a, 40}}, -1},
      {"20 then 32 from one source: never joined", {{a, 20}, {a, 32}}, -1},
      {"nothing", {}, 0},
      {"an empty datagram", {{a, 0}}, -1},
  };
  for (const auto& c : cases) {
    for (auto [from, size] : c.datagrams) send_from(from, rx, size);
    src = 0;
    port = 0;
    EXPECT_EQ(tudprecv(rx.sock, buf, 52, &src, &port, 200), c.expect) << c.what;
    if (c.expect == 1) {
      EXPECT_EQ(src, kLoopback) << c.what;
      EXPECT_EQ(port, sock_local_port(a)) << c.what;
    }
    // Nothing of one case may be left for the next.
    while (::recv(rx.sock, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }
  EXPECT_EQ(sock_local_addr(rx.sock), kLoopback);
  EXPECT_EQ(tudprecv(kInvalidSocket, buf, 52, &src, &port, 10), -1);
  sock_close(a);
}

TEST(SockUdp, UdpsendtoSendsFromAnEphemeralPortAndAnyBoundSocketKnowsItsAddress) {
  // Bound to the any address, so the local address is unknown until a datagram arrives.
  int rx = udpsock(0, 0);
  ASSERT_GT(rx, 2);
  EXPECT_TRUE(cloexec(rx));
  std::uint16_t rx_port = sock_local_port(rx);
  EXPECT_EQ(sock_local_addr(rx), 0u) << "nothing received yet";

  const char msg[] = "registration";
  // udpsendto sends from its own socket on a system-chosen port, so the source port is non-zero
  // and differs from rx_port.
  EXPECT_EQ(udpsendto(msg, sizeof msg, kLoopback, rx_port), 1);
  char buf[sizeof msg];
  std::uint32_t src = 0;
  std::uint16_t port = 0;
  ASSERT_EQ(tudprecv(rx, buf, sizeof msg, &src, &port, 1000), 1);
  EXPECT_EQ(std::memcmp(buf, msg, sizeof msg), 0);
  EXPECT_NE(port, 0);
  EXPECT_NE(port, rx_port);
  EXPECT_EQ(sock_local_addr(rx), kLoopback) << "the address the datagram arrived on";
  EXPECT_NE(sock_recv_ifindex(rx), 0);

  // A descriptor number closed behind the routines' back and reused does not inherit
  // what was known about the old socket.
  ::close(rx);
  // The lowest free descriptor is reused, so the new listener gets the number rx had.
  int tcp = tcplisten(0, 0);
  EXPECT_EQ(tcp, rx);
  EXPECT_EQ(sock_local_addr(tcp), 0u);
  EXPECT_EQ(sock_recv_ifindex(tcp), 0);
  ::close(tcp);

  // A documentation-range address is not local, so binding fails and udpsock returns 0.
  EXPECT_EQ(udpsock(inet_addr("192.0.2.1"), 0), 0) << "not a local address";
}

}  // namespace
}  // namespace zelsms
