// Real packets between a "PC" namespace and "box" namespaces joined by veth pairs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/adapters.h"
#include "platform/net/arp_packet.h"
#include "platform/net/checksum.h"
#include "server/net/assign.h"
#include "server/net/icmp_echo.h"
#include "server/net/ipmac_table.h"
#include "server/net/probe.h"
#include "server/net/socklib.h"
#include "server/net/tests/netns_thread.h"
#include "testkit/command.h"
#include "testkit/netns.h"

namespace zelsms {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qbx::testkit::NetNs;
using test::in_netns;
using test::NetnsLoop;

// Network byte order, as the code under test and the ARP target fields use it.
std::uint32_t ip(const char* s) { return inet_addr(s); }

// Locally administered MACs. The text forms are what "ip link" accepts and what "ip neigh show"
// prints, which is how tests look for them.
constexpr std::uint8_t kBoxMac[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kOtherMac[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x99};
const char* const kBoxMacText = "02:77:00:00:00:01";
const char* const kOtherMacText = "02:77:00:00:00:99";

// A PC namespace and a box namespace joined by one veth pair. Interface names carry the
// process id so that tests may run side by side.
struct Link {
  // Namespace names carry only the tag, while interface names also carry the pid, as interface
  // names must not collide with those of another test process.
  Link(const std::string& tag, const std::string& pc_addr, const std::string& box_addr)
      : pc(tag + "pc"), box(tag + "box"),
        pc_if("qp" + tag + std::to_string(::getpid())),
        box_if("qb" + tag + std::to_string(::getpid())) {
    qbx::testkit::veth_pair(&pc, pc_if, pc_addr, &box, box_if, box_addr);
    // A fixed box MAC lets tests look for it in the PC's neighbour table.
    box.exec("ip link set dev " + box_if + " address " + kBoxMacText);
    pc.loopback_up();
    box.loopback_up();
  }
  NetNs pc;
  NetNs box;
  std::string pc_if;
  std::string box_if;
};

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp ends the test before its body runs.
    if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root: builds its own network namespaces";
  }
};

// Hands every ARP request seen on an interface of a namespace to on_request, with the
// packet socket it came on and that socket's address (to answer on).
class ArpRequests {
 public:
  using OnRequest = std::function<void(int fd, const sockaddr_ll& at, const qbx::net::arp::Parsed& request)>;
  ArpRequests(const std::string& ns, const std::string& ifname, OnRequest on_request)
      : loop_(ns, [ifname, on_request = std::move(on_request)](const std::atomic<bool>& stop,
                                                               const std::function<void()>& ready) {
          // A SOCK_DGRAM packet socket delivers the ARP payload without the Ethernet header, which
          // is the form arp::parse receives. Binding to ETH_P_ARP and the interface index limits
          // it to that one interface.
          int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
          if (fd < 0) return;
          sockaddr_ll sa{};
          sa.sll_family = AF_PACKET;
          sa.sll_protocol = htons(ETH_P_ARP);
          sa.sll_ifindex = static_cast<int>(::if_nametoindex(ifname.c_str()));
          if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            // ready runs only after bind succeeds, so a false wait_started means the socket could
            // not be opened or bound.
            ready();
            while (!stop) {
              pollfd p{fd, POLLIN, 0};
              // The 50 ms poll keeps the stop flag checked well within the 100 ms NetnsLoop
              // requires.
              if (::poll(&p, 1, 50) <= 0) continue;
              std::uint8_t buf[128];
              ssize_t n = ::recv(fd, buf, sizeof buf, 0);
              if (n <= 0) continue;
              auto a = qbx::net::arp::parse(std::span(buf, static_cast<std::size_t>(n)));
              // Only requests reach on_request, which runs on the loop's thread, not the test's.
              if (a && a->operation == qbx::net::arp::kRequest) on_request(fd, sa, *a);
            }
          }
          ::close(fd);
        }) {}
  bool ready() { return loop_.wait_started(); }

 private:
  NetnsLoop loop_;
};

// Every ARP request seen on the box's side of the link.
class ArpRecorder {
 public:
  struct Seen {
    std::uint32_t target;
    Clock::time_point at;
  };
  // The callback runs on the tap's thread while seen() runs on the test's thread, hence the mutex
  // around seen_.
  ArpRecorder(const std::string& ns, const std::string& ifname)
      : tap_(ns, ifname, [this](int, const sockaddr_ll&, const qbx::net::arp::Parsed& a) {
          std::lock_guard<std::mutex> g(mu_);
          seen_.push_back({a.target_ip, Clock::now()});
        }) {}
  bool ready() { return tap_.ready(); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  ArpRequests tap_;  // last: stopped before what it writes to goes away
};

TEST_F(NetnsTest, InterfaceTableHoldsTheEthernetAddressAndLoopbackOnlyInTheAddressTable) {
  Link link("t", "10.77.0.1/24", "10.77.0.2/24");
  struct Seen {
    int built = 0;
    std::vector<std::uint32_t> listed;
    bool loopback_row = false;
    bool loopback_adapter = false;
  };
  // The table is read from inside the PC namespace, which holds only lo and the PC end of the veth
  // pair.
  auto seen = in_netns(link.pc.name(), [] {
    Seen s;
    IfTable t;
    s.built = build_iftable(t);
    s.listed = list_ipv4_addresses(t);
    auto rows = qbx::net::address_table();
    auto adapters = qbx::net::adapter_list();
    if (rows) {
      for (const auto& r : *rows) s.loopback_row |= r.addr == htonl(INADDR_LOOPBACK);
    }
    if (adapters) {
      for (const auto& a : *adapters) s.loopback_adapter |= a.name == "lo";
    }
    return s;
  });
  // The count is 2 and only the veth address is listed. Loopback appears as a row of the address
  // table but under no adapter named "lo".
  EXPECT_EQ(seen.built, 2);
  EXPECT_EQ(seen.listed, std::vector<std::uint32_t>{ip("10.77.0.1")});
  EXPECT_TRUE(seen.loopback_row);
  EXPECT_FALSE(seen.loopback_adapter);
}

TEST_F(NetnsTest, ArpAndIcmpProbesTellPresentAbsentAndOwnAddresses) {
  Link link("p", "10.77.1.1/24", "10.77.1.2/24");
  // Known to the neighbour table without any host behind it.
  link.pc.exec("ip neigh add 10.77.1.7 lladdr " + std::string(kOtherMacText) + " dev " + link.pc_if +
               " nud permanent");
  struct Case {
    const char* addr;
    int arp;
    int icmp;
  } cases[] = {
      {"10.77.1.1", 1, 1},  // this PC's own address
      {"10.77.1.2", 1, 1},  // the box
      {"10.77.1.9", 0, 0},  // nobody
      {"10.77.1.7", 1, 0},  // only in the neighbour table
  };
  // The recorder starts before any probe, so every request the probes cause on the box's side is
  // captured.
  ArpRecorder wire(link.box.name(), link.box_if);
  ASSERT_TRUE(wire.ready());
  for (const auto& c : cases) {
    auto r = in_netns(link.pc.name(), [&] {
      // Each case runs both probes inside the PC namespace; 1 means present, 0 absent.
      return std::pair<int, int>(arp_ping(ip(c.addr)), icmp_ping(ip(c.addr)));
    });
    EXPECT_EQ(r.first, c.arp) << "arp_ping " << c.addr;
    EXPECT_EQ(r.second, c.icmp) << "icmp_ping " << c.addr;
  }
  // The PC's own address must be recognised locally and never asked for with ARP.
  for (const auto& s : wire.seen()) {
    EXPECT_NE(s.target, ip("10.77.1.1")) << "own address asked on the wire";
  }
}

// Answers every echo request with someone else's identifier and keeps the requests.
class ForeignEchoResponder {
 public:
  struct Request {
    std::vector<std::uint8_t> icmp;
    Clock::time_point at;
  };
  explicit ForeignEchoResponder(const std::string& ns)
      : loop_(ns, [this](const std::atomic<bool>& stop, const std::function<void()>& ready) {
          // A raw ICMP socket receives packets with their IP header. The header length is the low
          // nibble of the first byte times four.
          int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
          if (fd < 0) return;
          ready();
          while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // 28 is the smallest IP header, 20 bytes, plus the 8-byte ICMP header. Shorter packets
            // cannot hold an echo.
            if (n < 28) continue;
            std::size_t ihl = (buf[0] & 0x0f) * 4u;
            if (static_cast<std::size_t>(n) < ihl + 8 || buf[ihl] != icmp_echo::kEchoRequest) continue;
            std::vector<std::uint8_t> icmp(buf + ihl, buf + n);
            {
              std::lock_guard<std::mutex> g(mu_);
              requests_.push_back({icmp, Clock::now()});
            }
            icmp[icmp_echo::kType] = icmp_echo::kEchoReply;
            // Flipping every bit of one identifier byte guarantees the reply's identifier differs
            // from the one sent.
            icmp[icmp_echo::kIdentifier] ^= 0xff;
            // The checksum field must be zero while the sum is computed; the sum is then stored
            // high byte first.
            icmp[icmp_echo::kChecksum] = icmp[icmp_echo::kChecksum + 1] = 0;
            auto sum = qbx::net::inet_checksum(icmp);
            icmp[icmp_echo::kChecksum] = static_cast<std::uint8_t>(sum >> 8);
            icmp[icmp_echo::kChecksum + 1] = static_cast<std::uint8_t>(sum);
            ::sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
          }
          ::close(fd);
        }) {}
  bool ready() { return loop_.wait_started(); }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<Request> requests_;
  NetnsLoop loop_;
};

TEST_F(NetnsTest, EchoRepliesWithAnotherIdentifierThreeTimesMeanAbsent) {
  Link link("e", "10.77.6.1/24", "10.77.6.2/24");
  // The box kernel's own echo replies are switched off, so the only replies the PC gets are the
  // forged ones.
  ASSERT_EQ(link.box.exec("sysctl -q -w net.ipv4.icmp_echo_ignore_all=1"), 0);
  ForeignEchoResponder box(link.box.name());
  ASSERT_TRUE(box.ready());

  // icmp_ping reports each reply with a foreign identifier on stderr, so stderr is captured to
  // count them.
  testing::internal::CaptureStderr();
  int r = in_netns(link.pc.name(), [] { return icmp_ping(ip("10.77.6.2")); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, "someone else's packet!\nsomeone else's packet!\nsomeone else's packet!\n");

  auto requests = box.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The identifier is the pid cut to 16 bits and read through le16. Sequence numbers run 0, 1, 2
  // over the three sends.
  const auto id = static_cast<std::uint16_t>(::getpid());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& p = requests[i].icmp;
    ASSERT_EQ(p.size(), icmp_echo::kSize);
    EXPECT_EQ(p[icmp_echo::kType], 8);
    EXPECT_EQ(p[icmp_echo::kCode], 0);
    EXPECT_EQ(icmp_echo::le16(p, icmp_echo::kIdentifier), id);
    EXPECT_EQ(icmp_echo::le16(p, icmp_echo::kSequence), i);
    // The Internet checksum of a packet that includes its correct checksum is zero.
    EXPECT_EQ(qbx::net::inet_checksum(p), 0);
    for (std::size_t j = icmp_echo::kFill; j < p.size(); ++j) EXPECT_EQ(p[j], 0x45);
    if (i > 0) {
      // 900 ms leaves room for timer slack around the one-second pause.
      EXPECT_GE(requests[i].at - requests[i - 1].at, 900ms) << "a pause of a second between sends";
    }
  }
}

TEST_F(NetnsTest, TheFirstFreeAddressIsOfferedAndReachesTheArpTable) {
  // A /29: candidates .1 to .5. The PC is .1, the box owns .2 to .4.
  Link link("s", "10.77.2.1/29", "10.77.2.2/29");
  link.box.exec("ip addr add 10.77.2.3/29 dev " + link.box_if);
  link.box.exec("ip addr add 10.77.2.4/29 dev " + link.box_if);
  ArpRecorder wire(link.box.name(), link.box_if);
  ASSERT_TRUE(wire.ready());

  IfTable table;
  std::uint32_t given = in_netns(link.pc.name(), [&] {
    if (build_iftable(table) != 2) return 1u;
    // Asking for address 0 means any free address. The local address picks the interface. The
    // expected outcome is the first unanswered candidate, entered in the PC's ARP table with the
    // box's MAC.
    return check_ip(0, ip("10.77.2.1"), kBoxMac, IpOrigin::kBox, table);
  });
  EXPECT_EQ(given, ip("10.77.2.5"));
  ASSERT_FALSE(table.entries.empty());
  // The subnet record keeps the network and broadcast addresses and the free address the search
  // found.
  const auto& rec = table.entries[0].subnets[0];
  EXPECT_EQ(rec.network, ip("10.77.2.0"));
  EXPECT_EQ(rec.broadcast, ip("10.77.2.7"));
  EXPECT_EQ(rec.free_addr, ip("10.77.2.5"));

  std::string neigh = qbx::testkit::run_shell("ip -n " + link.pc.name() + " neigh show 10.77.2.5").out;
  EXPECT_NE(neigh.find(kBoxMacText), std::string::npos) << neigh;

  // On the wire: candidates asked in order, never the PC's own address; the absent one
  // is asked again only after the ARP wait, when the echo makes the kernel look for it.
  auto seen = wire.seen();
  std::vector<std::uint32_t> firsts;
  Clock::time_point first_five{};
  bool later_five = false;
  // firsts keeps targets in order of first appearance. For .5 the first request's time is kept,
  // and a later request at least 900 ms after it counts as the second ask.
  for (const auto& s : seen) {
    if (std::find(firsts.begin(), firsts.end(), s.target) == firsts.end()) firsts.push_back(s.target);
    if (s.target == ip("10.77.2.5")) {
      if (first_five == Clock::time_point{}) first_five = s.at;
      else if (s.at - first_five >= 900ms) later_five = true;
    }
  }
  EXPECT_EQ(firsts, (std::vector<std::uint32_t>{ip("10.77.2.2"), ip("10.77.2.3"), ip("10.77.2.4"),
                                                ip("10.77.2.5")}));
  EXPECT_TRUE(later_five);
}

TEST_F(NetnsTest, AFullSubnetGivesNothingAndNeverOffersTheLastHostAddress) {
  // A /29 with .1 the PC and .2 to .5 the box: .6 is free but never a candidate.
  Link link("x", "10.77.7.1/29", "10.77.7.2/29");
  for (const char* a : {"10.77.7.3", "10.77.7.4", "10.77.7.5"}) {
    link.box.exec(std::string("ip addr add ") + a + "/29 dev " + link.box_if);
  }
  ArpRecorder wire(link.box.name(), link.box_if);
  ASSERT_TRUE(wire.ready());
  IfTable table;
  std::uint32_t given = in_netns(link.pc.name(), [&] {
    if (build_iftable(table) != 2) return 1u;
    // Every candidate from .2 to .5 answers, so the all-ones request ends with 0 and nothing is
    // added to the neighbour table.
    return check_ip(0xFFFFFFFFu, ip("10.77.7.1"), kBoxMac, IpOrigin::kBox, table);
  });
  EXPECT_EQ(given, 0u);
  for (const auto& s : wire.seen()) EXPECT_NE(s.target, ip("10.77.7.6"));
  std::string neigh = qbx::testkit::run_shell("ip -n " + link.pc.name() + " neigh show").out;
  EXPECT_EQ(neigh.find(kBoxMacText), std::string::npos) << neigh;
}

// Answers ARP for addresses of a range that the interface does not hold, each answer
// 80 ms late, as a host that is slow to wake would.
class SlowArpResponder {
 public:
  SlowArpResponder(const std::string& ns, const std::string& ifname, std::uint32_t first, std::uint32_t last)
      : tap_(ns, ifname, [=](int fd, const sockaddr_ll& at, const qbx::net::arp::Parsed& a) {
          // Comparison in host order follows address order. .2 lies outside the range and is
          // answered by the box kernel itself, without delay.
          if (ntohl(a.target_ip) < ntohl(first) || ntohl(a.target_ip) > ntohl(last)) return;
          std::this_thread::sleep_for(80ms);
          // who_has builds the ARP packet layout. The operation's low byte is then turned into a
          // reply and the asker's MAC written into the target field.
          auto reply = qbx::net::arp::who_has({0x02, 0x75, 0, 0, 0, 1}, a.target_ip, a.sender_ip);
          reply[qbx::net::arp::kOperation + 1] = qbx::net::arp::kReply;
          std::copy(a.sender_mac.begin(), a.sender_mac.end(), reply.begin() + qbx::net::arp::kTargetMac);
          // The answer goes back unicast to the asker's link address on the same socket.
          sockaddr_ll to = at;
          to.sll_halen = 6;
          std::copy(a.sender_mac.begin(), a.sender_mac.end(), to.sll_addr);
          ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }) {}
  bool ready() { return tap_.ready(); }

 private:
  ArpRequests tap_;
};

TEST_F(NetnsTest, ASearchAmongSlowAnswerersEndsAtItsLimit) {
  // .2 to .21 answer, all but .2 late: the free .22 lies over a second and a half away.
  Link link("w", "10.77.9.1/24", "10.77.9.2/24");
  SlowArpResponder slow(link.box.name(), link.box_if, ip("10.77.9.3"), ip("10.77.9.21"));
  ASSERT_TRUE(slow.ready());
  ArpRecorder wire(link.box.name(), link.box_if);
  ASSERT_TRUE(wire.ready());
  IfTable table;
  in_netns(link.pc.name(), [&] {
    // The last argument bounds the scan. The test expects the search to stop there without a free
    // address and without asking for .15 or beyond.
    if (build_iftable(table) == 2) Scan_ip(0, 0, table, 500);
  });
  ASSERT_FALSE(table.entries.empty());
  EXPECT_EQ(table.entries[0].subnets[0].free_addr, 0u);
  auto seen = wire.seen();
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) EXPECT_LT(ntohl(s.target), ntohl(ip("10.77.9.15"))) << "asked on after the limit";
}

TEST_F(NetnsTest, AnAddressFromTheWireIsTakenOnlyWhenItHarmsNoOne) {
  // A /30: .1 the PC, .2 the only other host address; asking for "any" finds nothing
  // (.1 is taken), so a refused request gives 0 at once.
  Link link("c", "10.77.3.1/30", "");
  IfTable table;
  in_netns(link.pc.name(), [&] { build_iftable(table); });
  auto ask = [&](const char* addr, const std::uint8_t* mac, IpOrigin origin = IpOrigin::kBox,
                 const char* local = "10.77.3.1") {
    // Each request runs in the PC namespace against the table built once above.
    return in_netns(link.pc.name(), [&] { return check_ip(ip(addr), ip(local), mac, origin, table); });
  };
  auto neigh = [&](const char* addr) {
    return qbx::testkit::run_shell("ip -n " + link.pc.name() + " neigh show " + addr).out;
  };

  // An allowed request returns the address itself and writes it to the PC's neighbour table with
  // the given MAC.
  EXPECT_EQ(ask("10.77.3.2", kBoxMac), ip("10.77.3.2")) << "inside the subnet, unused";
  EXPECT_NE(neigh("10.77.3.2").find(kBoxMacText), std::string::npos);
  EXPECT_EQ(ask("10.77.3.2", kBoxMac), ip("10.77.3.2")) << "mapped to the same box";

  struct Case {
    const char* what;
    const char* addr;
  } refused[] = {
      {"network address", "10.77.3.0"},
      {"broadcast address", "10.77.3.3"},
      {"the PC's own address", "10.77.3.1"},
      {"outside the subnet", "10.99.0.5"},
      {"loopback", "127.0.0.1"},
  };
  // Every refusal returns 0 and must leave no neighbour entry with the other MAC.
  for (const auto& c : refused) {
    EXPECT_EQ(ask(c.addr, kOtherMac), 0u) << c.what;
    EXPECT_EQ(neigh(c.addr).find(kOtherMacText), std::string::npos) << c.what;
  }

  // Mapped to another MAC in the ARP table: refused, the entry left alone.
  EXPECT_EQ(ask("10.77.3.2", kOtherMac), 0u);
  EXPECT_NE(neigh("10.77.3.2").find(kBoxMacText), std::string::npos);

  // Registered by another box: refused as well.
  link.pc.exec("ip neigh del 10.77.3.2 dev " + link.pc_if);
  // Registering .2 in g_ip_mac_table under kBoxMac marks it as belonging to the box. Another MAC
  // is then refused even though the ARP entry is gone.
  g_ip_mac_table.set(ip("10.77.3.2"), kBoxMac);
  EXPECT_EQ(ask("10.77.3.2", kOtherMac), 0u);
  EXPECT_EQ(neigh("10.77.3.2").find(kOtherMacText), std::string::npos);

  // The address of the settings is used as it stands.
  EXPECT_EQ(ask("10.77.3.2", kOtherMac, IpOrigin::kSettings), ip("10.77.3.2"));
  EXPECT_NE(neigh("10.77.3.2").find(kOtherMacText), std::string::npos);

  // A local address that is not in the table gives 0 even for a valid, already mapped request.
  EXPECT_EQ(ask("10.77.3.2", kBoxMac, IpOrigin::kBox, "10.77.9.9"), 0u) << "unknown local address";
}

// Sends one datagram from inside a box namespace, out of its interface.
void box_send(const std::string& ns, const std::string& ifname, const char* to, std::uint16_t port,
              std::size_t size) {
  in_netns(ns, [&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size()));
    std::vector<char> data(size, 'r');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip(to);
    sa.sin_port = htons(port);
    EXPECT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              static_cast<ssize_t>(size));
    ::close(fd);
  });
}

TEST_F(NetnsTest, EachInterfaceSocketGetsTheBroadcastsOfItsInterfaceAndKnowsWhere) {
  Link a("a", "10.77.4.1/24", "10.77.4.2/24");
  // A second box namespace is tied to the same PC namespace, giving the PC two interfaces on two
  // subnets.
  NetNs box_b("bbox");
  std::string pc_b = "qpB" + std::to_string(::getpid());
  std::string box_b_if = "qbB" + std::to_string(::getpid());
  qbx::testkit::veth_pair(&a.pc, pc_b, "10.77.5.1/24", &box_b, box_b_if, "10.77.5.2/24");
  constexpr std::uint16_t kPort = 16881;

  struct Got {
    int r = 0;
    std::uint32_t src = 0;
    std::uint32_t local = 0;
    int ifindex = 0;
  };
  struct Pc {
    int sa = 0, sb = 0;
    int index_a = 0, index_b = 0;
  } pc = in_netns(a.pc.name(), [&] {
    Pc p;
    // Two sockets on one port, each bound to one interface's address, so a datagram's arrival
    // socket tells which link it came from.
    p.sa = udpsock(ip("10.77.4.1"), kPort);
    p.sb = udpsock(ip("10.77.5.1"), kPort);
    p.index_a = static_cast<int>(::if_nametoindex(a.pc_if.c_str()));
    p.index_b = static_cast<int>(::if_nametoindex(pc_b.c_str()));
    return p;
  });
  ASSERT_GT(pc.sa, 0);
  ASSERT_GT(pc.sb, 0);
  auto receive = [&](int sock, int timeout_ms) {
    Got g;
    char buf[52];
    std::uint16_t port = 0;
    // tudprecv returns 1 only for a datagram of exactly the buffer's 52 bytes, the size box_send
    // uses.
    g.r = tudprecv(sock, buf, sizeof buf, &g.src, &port, timeout_ms);
    // These report where the last datagram on the socket arrived: the local address and interface
    // index.
    g.local = sock_local_addr(sock);
    g.ifindex = sock_recv_ifindex(sock);
    return g;
  };

  struct Case {
    const char* what;
    const std::string& ns;
    const std::string& ifname;
    const char* to;
    const char* from;
    int receiver;  // the socket that must get it
    int other;
    const char* local;
    int ifindex;
  } cases[] = {
      {"limited broadcast on A", a.box.name(), a.box_if, "255.255.255.255", "10.77.4.2", pc.sa, pc.sb,
       "10.77.4.1", pc.index_a},
      {"limited broadcast on B", box_b.name(), box_b_if, "255.255.255.255", "10.77.5.2", pc.sb, pc.sa,
       "10.77.5.1", pc.index_b},
      {"directed broadcast on B", box_b.name(), box_b_if, "10.77.5.255", "10.77.5.2", pc.sb, pc.sa,
       "10.77.5.1", pc.index_b},
      {"unicast on A", a.box.name(), a.box_if, "10.77.4.1", "10.77.4.2", pc.sa, pc.sb, "10.77.4.1",
       pc.index_a},
  };
  // Each case also checks that the other socket stays silent for 100 ms, so a datagram on one link
  // is not delivered to the other interface's socket.
  for (const auto& c : cases) {
    box_send(c.ns, c.ifname, c.to, kPort, 52);
    Got got = receive(c.receiver, 2000);
    EXPECT_EQ(got.r, 1) << c.what;
    EXPECT_EQ(got.src, ip(c.from)) << c.what;
    EXPECT_EQ(got.local, ip(c.local)) << c.what;
    EXPECT_EQ(got.ifindex, c.ifindex) << c.what;
    EXPECT_EQ(receive(c.other, 100).r, 0) << c.what << ": arrived on the other interface's socket";
  }
  sock_close(pc.sa);
  sock_close(pc.sb);
}

}  // namespace
}  // namespace zelsms
