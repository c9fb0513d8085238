// The MAC of a box reached over a veth pair between two network namespaces of the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/neighbour.h"
#include "startsvc/core/broker_tcp.h"
#include "testkit/netns.h"

namespace qbx::startsvc {
namespace {

using namespace std::chrono_literals;

constexpr char kPcAddr[] = "10.77.0.1/24";
constexpr char kBoxAddr[] = "10.77.0.2";
constexpr char kBoxMac[] = "02:5a:01:02:03:04";
constexpr char kSilentAddr[] = "10.77.0.3";  // nobody answers ARP for it
constexpr char kZeroAddr[] = "10.77.0.9";    // a row with an all-zero address

// A datagram to the address makes the kernel resolve it.
void poke(const char* addr) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(9);
  sa.sin_addr.s_addr = inet_addr(addr);
  ::sendto(s, "?", 1, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(s);
}

// The row of the address when the table has one.
std::optional<net::NeighbourEntry> row_of(const char* addr) {
  auto table = net::neighbour_table();
  if (!table) return std::nullopt;
  for (const auto& e : table.value()) {
    if (e.ipv4 == inet_addr(addr)) return e;
  }
  return std::nullopt;
}

struct Lookups {
  bool entered = false;
  bool box_resolved = false;
  bool zero_listed = false;  // the all-zero row is there, 6 bytes long
  int box = -1, silent = -1, zero = -1;
  std::string box_identity, silent_identity, zero_identity;
};

TEST(MacFromIp, BoxInANetworkNamespace) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root: builds network namespaces and a veth pair";
  testkit::NetNs pc("macpc"), box("macbox");
  std::string tag = std::to_string(::getpid() % 100000);
  std::string pc_if = "qmp" + tag, box_if = "qmb" + tag;
  testkit::veth_pair(&pc, pc_if, kPcAddr, &box, box_if, std::string(kBoxAddr) + "/24");
  ASSERT_EQ(box.exec("ip link set dev " + box_if + " address " + kBoxMac), 0);
  ASSERT_EQ(pc.exec(std::string("ip neigh add ") + kZeroAddr + " lladdr 00:00:00:00:00:00 dev " +
                    pc_if + " nud permanent"), 0);

  // The look-ups run on a thread that has joined the PC's namespace.
  auto done = std::async(std::launch::async, [&] {
    Lookups r;
    int ns = ::open(("/run/netns/" + pc.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return r;
    ::close(ns);
    r.entered = true;
    poke(kSilentAddr);
    auto until = std::chrono::steady_clock::now() + 5s;
    do {
      poke(kBoxAddr);
      auto row = row_of(kBoxAddr);
      r.box_resolved = row && net::neighbour_resolved(*row);
      if (!r.box_resolved) std::this_thread::sleep_for(50ms);
    } while (!r.box_resolved && std::chrono::steady_clock::now() < until);
    auto zero = row_of(kZeroAddr);
    r.zero_listed = zero && zero->mac_length == 6;
    r.box = CUtilityTcp::TcpGetMACFromIP(inet_addr(kBoxAddr), r.box_identity);
    r.silent = CUtilityTcp::TcpGetMACFromIP(inet_addr(kSilentAddr), r.silent_identity);
    r.zero = CUtilityTcp::TcpGetMACFromIP(inet_addr(kZeroAddr), r.zero_identity);
    return r;
  });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  Lookups r = done.get();
  ASSERT_TRUE(r.entered);
  ASSERT_TRUE(r.box_resolved);
  EXPECT_EQ(r.box, 1);
  EXPECT_EQ(r.box_identity, "02-5A-01-02-03-04");
  // Unresolved and all-zero rows give no identity, so two such boxes never share one.
  EXPECT_TRUE(r.zero_listed);
  EXPECT_EQ(r.silent, 0);
  EXPECT_EQ(r.zero, 0);
  EXPECT_TRUE(r.silent_identity.empty());
  EXPECT_TRUE(r.zero_identity.empty());
}

}  // namespace
}  // namespace qbx::startsvc
