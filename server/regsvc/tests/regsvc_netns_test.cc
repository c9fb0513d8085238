// The registration, ID and name-image services between a "PC" namespace, where the
// service runs on a thread of this process, and "box" namespaces, where the box's side
// (outside/standins/box) sends its requests. Real datagrams over veth pairs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/regsvc_client.h"
#include "server/net/assign.h"
#include "server/net/ipmac_table.h"
#include "server/net/tests/netns_thread.h"
#include "server/regsvc/ip2mac.h"
#include "server/regsvc/regsvc.h"
#include "testkit/command.h"
#include "testkit/netns.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace zelsms {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using qbx::testkit::NetNs;
namespace box = qbx::box;

constexpr box::Mac kBoxMac = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
constexpr const char* kBoxMacText = "02:77:00:00:00:01";
constexpr box::Mac kOtherMac = {0x02, 0x77, 0x00, 0x00, 0x00, 0x41};
constexpr const char* kPcMacText = "02:50:43:00:00:01";
constexpr const char* kPcMac2Text = "02:50:43:00:00:02";

std::uint32_t ip(const char* s) { return inet_addr(s); }

Bytes hex(const std::string& text) {
  Bytes b;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// One PC namespace; box namespaces joined to it by veth pairs, one per subnet.
struct Net {
  struct Box {
    std::unique_ptr<NetNs> ns;
    std::string pc_if, box_if;
  };
  Net(const std::string& tag, const std::vector<std::string>& subnets) : pc(tag + "pc") {
    pc.loopback_up();
    int n = 0;
    for (const auto& subnet : subnets) {
      Box b;
      std::string id = tag + std::to_string(n) + "-" + std::to_string(::getpid());
      b.ns = std::make_unique<NetNs>(tag + "box" + std::to_string(n));
      b.pc_if = "qp" + id;
      b.box_if = "qb" + id;
      qbx::testkit::veth_pair(&pc, b.pc_if, subnet + ".1/24", b.ns.get(), b.box_if, subnet + ".2/24");
      pc.exec("ip link set dev " + b.pc_if + " address " + (n == 0 ? kPcMacText : kPcMac2Text));
      b.ns->exec("ip link set dev " + b.box_if + " address " + kBoxMacText);
      b.ns->loopback_up();
      boxes.push_back(std::move(b));
      ++n;
    }
  }
  NetNs pc;
  std::vector<Box> boxes;
};

// The service on a thread in the PC namespace, with its own settings and table.
class Server {
 public:
  Server(const NetNs& pc, const HdsConf& conf, const std::string& folder, std::uint32_t hold_ms = kGivenHoldMs)
      : conf_(conf) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, name = pc.name(), folder, hold_ms, &ready] {
      if (!test::enter_netns(name) || build_iftable(table_) != 2) {
        ready.set_value(false);
        return;
      }
      auto s = RegService::open({&conf_, &table_, folder, hold_ms});
      if (!s) {
        ready.set_value(false);
        return;
      }
      service_ = std::move(*s);
      ready.set_value(true);
      service_->serve();
    });
    ok_ = started.wait_for(20s) == std::future_status::ready && started.get();
  }
  ~Server() {
    if (service_) service_->stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::uint16_t> ports() const { return service_ ? service_->ports() : std::vector<std::uint16_t>{}; }

 private:
  HdsConf conf_;
  IfTable table_;
  std::unique_ptr<RegService> service_;
  std::thread thread_;
  bool ok_ = false;
};

// One request from a box namespace.
qbx::Result<box::Datagram> ask(const NetNs& ns, const box::UdpExchange& x, const Bytes& request) {
  auto r = test::in_netns(ns.name(), [&] { return std::optional(box::udp_exchange(x, request)); });
  if (!r) return qbx::Error{EIO, "cannot enter " + ns.name()};
  return *r;
}

box::UdpExchange to(const std::string& server, std::uint16_t port, std::uint16_t reply_port, int timeout_ms = 5000) {
  box::UdpExchange x;
  x.server = server;
  x.port = port;
  x.reply_port = reply_port;
  x.timeout_ms = timeout_ms;
  return x;
}

bool timed_out(const qbx::Result<box::Datagram>& r) { return !r && r.error().code == ETIMEDOUT; }

class RegsvcNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root: builds its own network namespaces";
  }
  qbx::testkit::TempDir folder_;
};

TEST_F(RegsvcNetns, RegistrationReplyNamesEveryServerAndRecordsTheMac) {
  Net net("rr", {"10.81.0"});
  const NetNs& b = *net.boxes[0].ns;
  struct Case {
    const char* what;
    std::string settings;
    Bytes want;
  } cases[] = {
      {"defaults: the receiving address everywhere", "",
       hex("00000001 FAFEBABE 025043000001 0000 0A510002 41F2 0000 0A510001 1712 0000"
           "0A510001 18C1 0000 00000000 0A510001 41F6 0000")},
      {"addresses and ports from the settings; no adapter owns the UI address",
       "GUI_IP=10.99.0.7\nGUI_PORT=6000\nSSRV_IP=10.99.0.8\nSSRV_PORT=6001\nCONS=yes\nCONS_IP=10.99.0.9\n"
       "CONS_PORT=6002\n",
       hex("00000001 FAFEBABE 000000000000 0000 0A510002 41F2 0000 0A630007 1770 0000"
           "0A630008 1771 0000 00000001 0A630009 1772 0000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HdsConf conf;
    getentry(c.settings, conf);
    Server server(net.pc, conf, folder_.str());
    ASSERT_TRUE(server.ok());
    auto reply = ask(b, to("10.81.0.1", 16881, 16882), box::registration_request(kBoxMac, ip("10.81.0.2")));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->bytes, c.want);
    EXPECT_EQ(reply->from, ip("10.81.0.1"));
    EXPECT_NE(reply->from_port, 16881) << "answers leave from an ephemeral port";
  }
  std::uint8_t mac[6] = {};
  ASSERT_TRUE(ipmac_find(ip("10.81.0.2"), mac));
  EXPECT_EQ(box::Mac(std::to_array(mac)), kBoxMac);
}

TEST_F(RegsvcNetns, ABroadcastRegistrationIsAnswered) {
  Net net("rb", {"10.82.0"});
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  auto reply =
      ask(*net.boxes[0].ns, to("10.82.0.255", 16881, 16882), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_registration_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ui_addr, ip("10.82.0.1"));
  EXPECT_EQ(r->box_addr, ip("10.82.0.2"));
}

TEST_F(RegsvcNetns, EachInterfaceAnnouncesItsOwnAddress) {
  Net net("ri", {"10.83.0", "10.83.1"});
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  // Per address: the ID ports, then the registration port.
  EXPECT_EQ(server.ports(), (std::vector<std::uint16_t>{16867, 16891, 16881, 16867, 16891, 16881}));
  auto reply = ask(*net.boxes[1].ns, to("10.83.1.1", 16881, 16882), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_registration_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ui_addr, ip("10.83.1.1"));
  EXPECT_EQ(r->stream_addr, ip("10.83.1.1"));
  EXPECT_EQ(r->console_addr, ip("10.83.1.1"));
  EXPECT_EQ(r->pc_mac, (box::Mac{0x02, 0x50, 0x43, 0x00, 0x00, 0x02}));
}

TEST_F(RegsvcNetns, MalformedRequestsGetNoAnswerAndServingGoesOn) {
  Net net("rm", {"10.84.0"});
  const NetNs& b = *net.boxes[0].ns;
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  Bytes good = box::registration_request(kBoxMac, 0);
  Bytes short_one(good.begin(), good.end() - 1);
  Bytes long_one = good;
  long_one.push_back(0);
  struct Case {
    const char* what;
    std::uint16_t port;
    Bytes request;
    int wait_ms;
  } cases[] = {
      {"registration with the reply magic", 16881, box::registration_request(kBoxMac, 0, 1, 0xFAFEBABE), 1000},
      {"registration of type 2", 16881, box::registration_request(kBoxMac, 0, 2), 1000},
      {"51-byte registration", 16881, short_one, 1000},
      {"53-byte registration", 16881, long_one, 1000},
      {"ID reply op", 16867, [] { Bytes r = box::id_request(kBoxMac, ip("10.84.0.2")); r[0] = 2; return r; }(), 1000},
      {"ID of another hardware type", 16867, [] { Bytes r = box::id_request(kBoxMac, ip("10.84.0.2")); r[1] = 6; return r; }(), 1000},
      {"ID with hardware length 16", 16867, [] { Bytes r = box::id_request(kBoxMac, ip("10.84.0.2")); r[2] = 16; return r; }(), 1000},
      {"ID of 301 bytes", 16867, box::id_request(kBoxMac, ip("10.84.0.2"), 301), 1000},
  };
  for (const auto& c : cases) {
    std::uint16_t reply_port = c.port == 16881 ? 16882 : 16868;
    EXPECT_TRUE(timed_out(ask(b, to("10.84.0.1", c.port, reply_port, c.wait_ms), c.request))) << c.what;
  }
  auto reply = ask(b, to("10.84.0.1", 16881, 16882), good);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->bytes.size(), 52u);

  // A 1-byte datagram from elsewhere just before a good request holds nothing up.
  for (std::uint16_t port : {std::uint16_t{16881}, std::uint16_t{16867}}) {
    bool sent = test::in_netns(b.name(), [&] {
      int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to_pc{};
      to_pc.sin_family = AF_INET;
      to_pc.sin_port = htons(port);
      to_pc.sin_addr.s_addr = ip("10.84.0.1");
      bool ok = ::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to_pc), sizeof to_pc) == 1;
      ::close(s);
      return ok;
    });
    ASSERT_TRUE(sent);
    Bytes request = port == 16881 ? good : box::id_request(kBoxMac, ip("10.84.0.2"));
    auto answer = ask(b, to("10.84.0.1", port, port == 16881 ? 16882 : 16868, 1000), request);
    EXPECT_TRUE(answer) << "port " << port << ": " << answer.error().message;
  }
}

TEST_F(RegsvcNetns, IdReplyIsTheRequestWithAddressesAndBootFile) {
  Net net("ri", {"10.85.0"});
  const NetNs& b = *net.boxes[0].ns;
  HdsConf conf;
  getentry(std::string("DC_FLIMG=boot/quorvale.img\n"), conf);
  Server server(net.pc, conf, folder_.str());
  ASSERT_TRUE(server.ok());
  Bytes request = box::id_request(kBoxMac, ip("10.85.0.2"));
  for (std::size_t i = 236; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i);  // vendor area kept
  auto reply = ask(b, to("10.85.0.1", 16867, 16868), request);
  ASSERT_TRUE(reply) << reply.error().message;
  Bytes want = request;
  want[0] = 2;
  Bytes addrs = {10, 85, 0, 2, 10, 85, 0, 1};
  std::copy(addrs.begin(), addrs.end(), want.begin() + 16);
  std::string file = "boot/quorvale.img";
  std::copy(file.begin(), file.end(), want.begin() + 108);
  EXPECT_EQ(reply->bytes, want);
  EXPECT_NE(reply->from_port, 16867);
  // The box's address now leads to its MAC on the PC.
  EXPECT_NE(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.85.0.2").out.find(kBoxMacText), std::string::npos);

  // The same reply as the BOOTP dissector of tshark reads it.
  if (qbx::testkit::run_command("command -v tshark && command -v text2pcap") != 0) {
    GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are needed for the outside check";
  }
  qbx::testkit::TempDir dir;
  {
    std::ofstream dump(dir.path() / "reply.txt");
    for (std::size_t i = 0; i < reply->bytes.size(); i += 16) {
      char line[24];
      std::snprintf(line, sizeof line, "%06zx", i);
      dump << line;
      for (std::size_t j = i; j < std::min(i + 16, reply->bytes.size()); ++j) {
        std::snprintf(line, sizeof line, " %02x", reply->bytes[j]);
        dump << line;
      }
      dump << "\n";
    }
  }
  std::string pcap = (dir.path() / "reply.pcap").string();
  ASSERT_EQ(qbx::testkit::run_command("text2pcap -q -u 67,68 " + (dir.path() / "reply.txt").string() + " " + pcap), 0);
  std::string fields = qbx::testkit::run_shell("tshark -r " + pcap +
                                 " -T fields -e dhcp.type -e dhcp.hw.type -e dhcp.hw.len -e dhcp.ip.client"
                                 " -e dhcp.ip.your -e dhcp.ip.server -e dhcp.hw.mac_addr -e dhcp.file 2>/dev/null").out;
  EXPECT_EQ(fields, "2\t0x01\t6\t10.85.0.2\t10.85.0.2\t10.85.0.1\t02:77:00:00:00:01\tboot/quorvale.img\n");
}

TEST_F(RegsvcNetns, IdRequestsOnTheBootpServerPortHave548Bytes) {
  Net net("rp", {"10.86.0"});
  HdsConf conf;
  getentry(std::string("DC_RPORT=67,16891\nDC_APORT=16900,16892\n"), conf);
  Server server(net.pc, conf, folder_.str());
  ASSERT_TRUE(server.ok());
  const NetNs& b = *net.boxes[0].ns;
  EXPECT_TRUE(timed_out(ask(b, to("10.86.0.1", 67, 16900, 2600), box::id_request(kBoxMac, ip("10.86.0.2"), 300))));
  auto reply = ask(b, to("10.86.0.1", 67, 16900), box::id_request(kBoxMac, ip("10.86.0.2"), 548));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->bytes.size(), 548u);
  auto r = box::parse_id_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op, 2);
  EXPECT_EQ(r->yiaddr, ip("10.86.0.2"));
  EXPECT_EQ(r->file, "dongle.bin");
}

// A box without an address asks for one: the reply goes to the address found free, and
// the ARP entry made for it carries the frame to the box.
TEST_F(RegsvcNetns, ABoxAskingForNoAddressGetsTheFirstFreeOne) {
  Net net("rf", {"10.87.0"});
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  auto x = to("10.87.0.1", 16867, 16868, 30000);
  x.interface = net.boxes[0].box_if;
  // Another MAC than the interface's: .2 is held by someone else.
  ASSERT_EQ(net.boxes[0].ns->exec("ip link set dev " + net.boxes[0].box_if + " promisc on"), 0);
  auto reply = ask(*net.boxes[0].ns, x, box::id_request(kOtherMac, 0));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_id_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->yiaddr, ip("10.87.0.3"));  // .1 is the PC, .2 the interface's current address
  EXPECT_EQ(r->siaddr, ip("10.87.0.1"));
}

// Asked again and again by one MAC, the pool gives one address; a stale entry nobody
// answers for does not keep an address from the pool. The box holding its interface's
// own address is asked for by it, so it gets that address back.
TEST_F(RegsvcNetns, ABoxAskingAgainGetsTheAddressItHolds) {
  Net net("rg", {"10.94.0"});
  const auto& b = net.boxes[0];
  ASSERT_EQ(net.pc.exec("ip neigh add 10.94.0.3 lladdr 02:66:00:00:00:03 dev " + b.pc_if + " nud stale"), 0);
  ASSERT_EQ(b.ns->exec("ip link set dev " + b.box_if + " promisc on"), 0);
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  auto x = to("10.94.0.1", 16867, 16868, 30000);
  x.interface = b.box_if;
  using Clock = std::chrono::steady_clock;
  Clock::time_point first, last;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(1s);  // asks a second apart
    auto reply = ask(*b.ns, x, box::id_request(kOtherMac, 0));
    ASSERT_TRUE(reply) << i << ": " << reply.error().message;
    auto r = box::parse_id_reply(reply->bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->yiaddr, ip("10.94.0.3")) << "ask " << i;
    (i == 0 ? first : last) = Clock::now();
  }
  auto reply = ask(*b.ns, x, box::id_request(kBoxMac, 0));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_id_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->yiaddr, ip("10.94.0.2"));

  auto age = [&](std::uint32_t hold_ms, std::uint32_t lifetime_ms) {
    test::in_netns(net.pc.name(), [&] { age_given_entries(hold_ms, lifetime_ms); });
  };
  // The MAC given .3 asked again but never registered: its hold ran from the first
  // answer, a hold that would not have ended yet from the last one.
  auto now = Clock::now();
  auto hold = std::chrono::duration_cast<std::chrono::milliseconds>((now - first) + (now - last)) / 2;
  age(static_cast<std::uint32_t>(hold.count()), kGivenLifetimeMs);
  EXPECT_EQ(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.94.0.3").out, "");
  EXPECT_NE(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.94.0.2").out, "") << "within its hold";

  // The box of .2 registers from it: its entry is kept while in use.
  auto reg = ask(*b.ns, to("10.94.0.1", 16881, 16882), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reg) << reg.error().message;
  age(0, kGivenLifetimeMs);
  EXPECT_NE(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.94.0.2").out, "") << "registered: kept";
  age(0, 0);
  EXPECT_NE(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.94.0.2").out, "") << "in use: kept";
  ASSERT_EQ(net.pc.exec("ip neigh change 10.94.0.2 lladdr " + std::string(kBoxMacText) + " dev " + b.pc_if +
                        " nud stale"),
            0);
  age(0, 0);
  EXPECT_EQ(qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.94.0.2").out, "") << "out of use past its lifetime";
}

// A box that names an address another host answers for is given another one, and the
// PC's traffic to that host is left alone.
TEST_F(RegsvcNetns, AnAddressAnotherHostAnswersForIsNotTaken) {
  Net net("rv", {"10.95.0"});
  const auto& b = net.boxes[0];
  NetNs victim("rvvictim");
  std::string vif = "qv" + std::to_string(::getpid());
  ASSERT_EQ(b.ns->exec("ip link add link " + b.box_if + " name " + vif +
                       " address 02:76:00:00:00:09 type macvlan mode bridge"), 0);
  ASSERT_EQ(b.ns->exec("ip link set " + vif + " netns " + victim.name()), 0);
  ASSERT_EQ(victim.exec("ip addr add 10.95.0.9/24 dev " + vif), 0);
  ASSERT_EQ(victim.exec("ip link set " + vif + " up"), 0);
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  auto x = to("10.95.0.1", 16867, 16868, 30000);
  x.interface = b.box_if;
  auto reply = ask(*b.ns, x, box::id_request(kBoxMac, ip("10.95.0.9")));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_id_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_NE(r->yiaddr, ip("10.95.0.9"));
  std::string neigh = qbx::testkit::run_shell("ip -n " + net.pc.name() + " neigh show 10.95.0.9").out;
  EXPECT_EQ(neigh.find(kBoxMacText), std::string::npos) << neigh;
}

TEST_F(RegsvcNetns, AFixedAddressIsGivenToEveryBoxOnItsInterfaceOnly) {
  Net net("rd", {"10.88.0", "10.88.1"});
  HdsConf conf;
  getentry(std::string("DC_IP=10.88.0.50\n"), conf);
  Server server(net.pc, conf, folder_.str());
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server.ports(), (std::vector<std::uint16_t>{16881, 16867, 16891}));
  auto x = to("10.88.0.1", 16867, 16868);
  x.interface = net.boxes[0].box_if;
  auto reply = ask(*net.boxes[0].ns, x, box::id_request(kBoxMac, ip("10.88.0.2")));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_id_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->yiaddr, ip("10.88.0.50"));
  // The other interface is not served.
  EXPECT_TRUE(timed_out(
      ask(*net.boxes[1].ns, to("10.88.1.1", 16881, 16882, 1000), box::registration_request(kBoxMac, 0))));
}

// A flood of ID requests from MACs new to this PC, each of which needs the network
// probed: registration and a box that already holds its address are still answered at
// once, as the probes run beside the service.
TEST_F(RegsvcNetns, AFloodOfNewMacsHoldsUpNoKnownBox) {
  Net net("rz", {"10.97.0"});
  const auto& b = net.boxes[0];
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  // The box registers first: the PC's neighbour table then maps its address to its MAC.
  auto first = ask(*b.ns, to("10.97.0.1", 16881, 16882), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(first) << first.error().message;

  constexpr int kFlood = 60;
  const int sent = test::in_netns(b.ns->name(), [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(16867);
    to.sin_addr.s_addr = ip("10.97.0.1");
    int n = 0;
    for (int i = 0; i < kFlood; ++i) {
      box::Mac mac = {0x02, 0x78, 0x00, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      Bytes request = box::id_request(mac, 0);
      if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
          static_cast<ssize_t>(request.size())) {
        ++n;
      }
    }
    ::close(fd);
    return n;
  });
  ASSERT_EQ(sent, kFlood);

  // Probing the flood one request after another would take minutes.
  auto reg = ask(*b.ns, to("10.97.0.1", 16881, 16882, 10000), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reg) << reg.error().message;
  auto x = to("10.97.0.1", 16867, 16868, 10000);
  x.interface = b.box_if;
  // The box listens on its interface as a booting box does, so it may catch an answer
  // meant for the flood first: only its own counts.
  std::optional<box::IdReply> own;
  for (int tries = 0; tries < 3 && !own; ++tries) {
    auto reply = ask(*b.ns, x, box::id_request(kBoxMac, 0));
    ASSERT_TRUE(reply) << reply.error().message;
    auto r = box::parse_id_reply(reply->bytes);
    ASSERT_TRUE(r);
    if (r->chaddr == kBoxMac) own = *r;
  }
  ASSERT_TRUE(own);
  EXPECT_EQ(own->yiaddr, ip("10.97.0.2"));
}

// One LAN: a bridge in the PC namespace holding the PC's address, and hosts that are
// namespaces with one port each on the bridge.
struct Lan {
  struct Host {
    std::unique_ptr<NetNs> ns;
    std::string ifname;
    std::string port;  // its port on the bridge
  };
  Lan(const std::string& tag, const std::string& pc_addr)
      : pc(tag + "pc"), bridge("qr" + tag + std::to_string(::getpid())) {
    pc.loopback_up();
    pc.exec("ip link add " + bridge + " address " + kPcMacText + " type bridge");
    pc.exec("ip addr add " + pc_addr + " brd + dev " + bridge);
    pc.exec("ip link set " + bridge + " up");
  }
  const Host& join(const std::string& name, const std::string& addr, const std::string& mac) {
    Host h;
    h.ns = std::make_unique<NetNs>(name);
    h.ifname = "qh" + std::to_string(hosts.size()) + name.substr(0, 4) + std::to_string(::getpid());
    h.port = "qs" + std::to_string(hosts.size()) + name.substr(0, 4) + std::to_string(::getpid());
    qbx::testkit::veth_pair(&pc, h.port, "", h.ns.get(), h.ifname, addr);
    pc.exec("ip link set " + h.port + " master " + bridge);
    h.ns->exec("ip link set dev " + h.ifname + " address " + mac);
    h.ns->loopback_up();
    hosts.push_back(std::move(h));
    return hosts.back();
  }
  NetNs pc;
  std::string bridge;
  std::deque<Host> hosts;  // joined hosts stay where they are
};

// ID requests from some of a host's addresses, one per address every 50 ms, each with a
// MAC never seen before and no address asked for.
class IdFlood {
 public:
  IdFlood(const NetNs& ns, std::vector<std::string> sources, const std::string& server)
      : loop_(ns.name(), [sources = std::move(sources), server](const std::atomic<bool>& stop,
                                                                const std::function<void()>& ready) {
          std::vector<int> fds;
          for (const auto& s : sources) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = ip(s.c_str());
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
            fds.push_back(fd);
          }
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(16867);
          to.sin_addr.s_addr = ip(server.c_str());
          ready();
          for (std::uint32_t n = 0; !stop; ++n) {
            for (int fd : fds) {
              box::Mac mac = {0x02, 0x78, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(fd)};
              Bytes request = box::id_request(mac, 0);
              ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(50ms);
          }
          for (int fd : fds) ::close(fd);
        }) {}
  bool started() { return loop_.wait_started(); }

 private:
  test::NetnsLoop loop_;
};

// The PC's neighbour entries made for the flood's MACs, as "address MAC" lines.
std::vector<std::string> flood_entries(const NetNs& pc) {
  std::vector<std::string> found;
  std::istringstream table(qbx::testkit::run_shell("ip -n " + pc.name() + " neigh show").out);
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string addr, word, mac;
    words >> addr;
    while (words >> word) {
      if (word == "lladdr") words >> mac;
    }
    if (mac.rfind("02:78:", 0) == 0) found.push_back(addr + " " + mac);
  }
  return found;
}

// One host floods the probe queue from four of its addresses while holding 41 more of the
// subnet, so that each search for a free address walks far: a new box beside it still
// gets its answer, and once the flood ends, the entries made for its MACs, which never
// register, go when their hold ends.
TEST_F(RegsvcNetns, ANewBoxIsProbedBesideAProbeFlood) {
  Lan lan("rq", "10.98.0.1/24");
  const auto& attacker = lan.join("rqatk", "10.98.0.2/24", "02:79:00:00:00:01");
  for (int a = 3; a <= 46; ++a) {
    ASSERT_EQ(attacker.ns->exec("ip addr add 10.98.0." + std::to_string(a) + "/24 dev " + attacker.ifname), 0);
  }
  const auto& newbox = lan.join("rqbox", "10.98.0.250/24", kBoxMacText);
  ASSERT_EQ(newbox.ns->exec("ip link set dev " + newbox.ifname + " promisc on"), 0);
  constexpr std::uint32_t kHoldMs = 2000;
  Server server(lan.pc, HdsConf{}, folder_.str(), kHoldMs);
  ASSERT_TRUE(server.ok());

  std::set<std::string> given;  // flood entries seen
  auto look = [&] {
    auto now = flood_entries(lan.pc);
    given.insert(now.begin(), now.end());
    return now;
  };
  {
    IdFlood flood(*attacker.ns, {"10.98.0.2", "10.98.0.3", "10.98.0.4", "10.98.0.5"}, "10.98.0.1");
    ASSERT_TRUE(flood.started());
    for (int i = 0; i < 600 && given.empty(); ++i) {
      look();
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(given.empty()) << "the flood is probed";

    // The box asks for any address with a MAC the PC has never seen; it catches what
    // comes to its interface, so answers to the flood are passed over.
    auto x = to("10.98.0.1", 16867, 16868, 60000);
    x.interface = newbox.ifname;
    std::optional<box::IdReply> own;
    for (int tries = 0; tries < 100 && !own; ++tries) {
      auto reply = ask(*newbox.ns, x, box::id_request(kOtherMac, 0));
      ASSERT_TRUE(reply) << "no answer beside the flood: " << reply.error().message;
      auto r = box::parse_id_reply(reply->bytes);
      if (r && r->chaddr == kOtherMac) own = *r;
      look();
    }
    ASSERT_TRUE(own);
    EXPECT_GT(ntohl(own->yiaddr), ntohl(ip("10.98.0.46")));
    EXPECT_LT(ntohl(own->yiaddr), ntohl(ip("10.98.0.250")));
  }

  // The requests still queued are probed, then every entry made for the flood goes.
  qbx::testkit::wait_until([&] { return look().empty(); }, 240s);
  EXPECT_EQ(flood_entries(lan.pc), std::vector<std::string>{});
  EXPECT_GE(given.size(), 2u);
}

// A UDP datagram inside an IPv4 packet, for a raw socket: the kernel fills in the header
// checksum; the UDP checksum is left out (0).
Bytes udp_in_ipv4(std::uint32_t src, std::uint32_t dst, std::uint16_t src_port, std::uint16_t dst_port,
                  const Bytes& payload) {
  Bytes p(28 + payload.size());
  auto put16 = [&](std::size_t at, std::size_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
  };
  p[0] = 0x45;
  put16(2, p.size());
  p[8] = 64;
  p[9] = IPPROTO_UDP;
  std::memcpy(&p[12], &src, 4);
  std::memcpy(&p[16], &dst, 4);
  put16(20, src_port);
  put16(22, dst_port);
  put16(24, 8 + payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

// A sender on a thread inside a namespace, counting the datagrams it has sent.
class CountingSender {
 public:
  bool started() { return loop_.wait_started(); }
  std::uint32_t sent() const { return sent_; }

 protected:
  CountingSender(const NetNs& ns, test::NetnsLoop::Body body) : loop_(ns.name(), std::move(body)) {}
  std::atomic<std::uint32_t> sent_{0};

 private:
  test::NetnsLoop loop_;
};

// ID requests sent through a raw socket, 200 a second and at most `count`, each with a MAC
// never used before (02:78:tag:...) and the source address source(n) for the n-th.
class SpoofedIdFlood : public CountingSender {
 public:
  SpoofedIdFlood(const NetNs& ns, std::function<std::uint32_t(std::uint32_t)> source, std::uint32_t server,
                 std::uint8_t tag, std::uint32_t count)
      : CountingSender(ns, [this, source = std::move(source), server, tag, count](
                             const std::atomic<bool>& stop, const std::function<void()>& ready) {
          int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
          if (fd < 0) return;
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = server;
          ready();
          const auto start = std::chrono::steady_clock::now();
          for (std::uint32_t n = 0; n < count && !stop; ++n) {
            std::this_thread::sleep_until(start + n * 5ms);
            box::Mac mac = {0x02, 0x78, tag, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                            static_cast<std::uint8_t>(n)};
            Bytes packet = udp_in_ipv4(source(n), server, 16868, 16867, box::id_request(mac, 0));
            if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(packet.size())) {
              ++sent_;
            }
          }
          ::close(fd);
        }) {}
};

// The MAC of a box the PC has never seen, asking beside a flood (02:78:...).
constexpr box::Mac kNewMac = {0x02, 0x77, 0x00, 0x00, 0x00, 0x42};

// A box joins the LAN at addr. It asks from that address, whose MAC the PC learns, with
// kNewMac. Frames to kNewMac go out of the box's port, and those to the flood's MACs do
// not: it sees its own answers only.
const Lan::Host& join_new_box(Lan& lan, const std::string& name, const std::string& addr) {
  const auto& newbox = lan.join(name, addr, "02:79:00:00:00:02");
  EXPECT_EQ(newbox.ns->exec("ip link set dev " + newbox.ifname + " promisc on"), 0);
  EXPECT_EQ(lan.pc.exec("ip link set dev " + newbox.port + " type bridge_slave flood off"), 0);
  EXPECT_EQ(lan.pc.exec("bridge fdb add 02:77:00:00:00:42 dev " + newbox.port + " master static"), 0);
  return newbox;
}

struct BoxAnswer {
  std::optional<box::IdReply> reply;
  int asks = 0;
  std::chrono::milliseconds waited{0};  // from its first ask to its answer
  std::string error;                    // of an ask that failed other than by time-out
};

// The new box asks every 3 s for any address until its own answer comes, at most
// max_asks times.
BoxAnswer ask_every_3s(const Lan::Host& newbox, const std::string& server, int max_asks) {
  auto x = to(server, 16867, 16868, 3000);
  x.interface = newbox.ifname;
  BoxAnswer a;
  const auto first = std::chrono::steady_clock::now();
  while (!a.reply && a.asks < max_asks) {
    std::this_thread::sleep_until(first + a.asks * 3s);
    ++a.asks;
    auto reply = ask(*newbox.ns, x, box::id_request(kNewMac, 0));
    if (timed_out(reply)) continue;
    if (!reply) {
      a.error = reply.error().message;
      return a;
    }
    auto r = box::parse_id_reply(reply->bytes);
    if (r && r->chaddr == kNewMac) a.reply = *r;
  }
  a.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  return a;
}

// Source addresses and MACs cost a flooding host nothing; a box that asks again must still
// get its address. A host of the LAN holds 70 of the PC's addresses, so that each search
// for a free address walks far, and sends ID requests through a raw socket, each with a
// new MAC from a spoofed source: a new one every time, or one of 310 on-link ones cycled.
// A new box asks every 3 s with a MAC the PC has never seen: once it asks again it goes
// ahead of the flood, and is answered after the probe in progress and its own.
TEST_F(RegsvcNetns, ABoxThatAsksAgainIsAnsweredBesideASpoofedFlood) {
  // 3 s between asks. The box waits for two probes after its second, of a few seconds each
  // here and at most about 22 s each: 20 asks leave room to spare.
  constexpr int kAsks = 20;
  constexpr std::uint32_t kFloodMax = 200 * 200;  // more than the test can last at 200 a second
  const std::uint32_t base = ntohl(ip("10.99.0.0"));
  struct Case {
    const char* what;
    std::uint32_t (*source)(std::uint32_t n);  // host order below 10.99.0.0/16
  } cases[] = {
      {"a new source every time", [](std::uint32_t n) { return 128 * 256 + 1 + n; }},
      {"310 on-link sources cycled", [](std::uint32_t n) { return 256 + 1 + n % 310; }},
  };
  std::uint8_t tag = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++tag;
    Lan lan("rw", "10.99.0.1/16");
    const auto& attacker = lan.join("rwatk", "10.99.0.2/16", "02:79:00:00:00:01");
    std::string batch;
    for (int a = 3; a <= 71; ++a) {
      batch += "addr add 10.99.0." + std::to_string(a) + "/16 dev " + attacker.ifname + "\n";
    }
    ASSERT_EQ(qbx::testkit::run_command("printf '" + batch + "' | ip -n " + attacker.ns->name() + " -batch -"), 0);
    const auto& newbox = join_new_box(lan, "rwbox", "10.99.127.250/16");
    Server server(lan.pc, HdsConf{}, folder_.str());
    ASSERT_TRUE(server.ok());

    SpoofedIdFlood flood(*attacker.ns, [&c, base](std::uint32_t n) { return htonl(base + c.source(n)); },
                         ip("10.99.0.1"), tag, kFloodMax);
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(qbx::testkit::wait_until([&] { return !flood_entries(lan.pc).empty(); }, 60s))
        << "the flood is probed";

    const BoxAnswer own = ask_every_3s(newbox, "10.99.0.1", kAsks);
    const std::uint32_t sent = flood.sent();
    ASSERT_EQ(own.error, "");
    ASSERT_TRUE(own.reply) << "no answer in " << own.asks << " asks beside " << sent << " spoofed requests";
    EXPECT_LT(sent, kFloodMax) << "the flood went on until the answer";
    EXPECT_GT(ntohl(own.reply->yiaddr), ntohl(ip("10.99.0.71")));
    EXPECT_LT(ntohl(own.reply->yiaddr), ntohl(ip("10.99.127.250")));
  }
}

// ID requests from one host's own address, nothing spoofed, every 10 ms those due then:
// MACs never seen before (02:78:tag:...), each asking twice, or a pool of MACs asking in
// a round.
struct Asking {
  int new_per_second = 0;  // new MACs, each asking twice,
  int again_after_ms = 0;  // the second time this long after the first
  int pool = 0;            // or this many MACs,
  int pool_every_ms = 0;   // each asking once in this time
};

class HostIdFlood : public CountingSender {
 public:
  HostIdFlood(const NetNs& ns, const Asking& asking, const std::string& server, std::uint8_t tag)
      : CountingSender(ns, [this, asking, server, tag](const std::atomic<bool>& stop,
                                                     const std::function<void()>& ready) {
          int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          if (fd < 0) return;
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(16867);
          to.sin_addr.s_addr = ip(server.c_str());
          auto send = [&](std::uint32_t n) {
            box::Mac mac = {0x02, 0x78, tag, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                            static_cast<std::uint8_t>(n)};
            Bytes request = box::id_request(mac, 0);
            if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(request.size())) {
              ++sent_;
            }
          };
          ready();
          const std::uint32_t per_tick = static_cast<std::uint32_t>(asking.new_per_second / 100);
          const std::uint32_t again = static_cast<std::uint32_t>(asking.again_after_ms / 10);
          const std::uint32_t round = static_cast<std::uint32_t>(asking.pool_every_ms / 10);
          const auto start = std::chrono::steady_clock::now();
          for (std::uint32_t tick = 0; !stop; ++tick) {
            std::this_thread::sleep_until(start + tick * 10ms);
            for (std::uint32_t i = 0; i < per_tick; ++i) {
              send(tick * per_tick + i);
              if (tick >= again) send((tick - again) * per_tick + i);
            }
            for (std::uint32_t m = 0; round > 0 && m < static_cast<std::uint32_t>(asking.pool); ++m) {
              if (tick % round == m * round / static_cast<std::uint32_t>(asking.pool)) send(m);
            }
          }
          ::close(fd);
        }) {}
};

// A host of the LAN asks from its own address as `asking` says; once the PC has probed
// for it, a box the PC has never seen asks every 3 s beside it, at most max_asks times.
BoxAnswer box_beside(const std::string& tag, const std::string& subnet, const Asking& asking, int max_asks,
                     const std::string& folder) {
  Lan lan(tag, subnet + ".1/24");
  const auto& host = lan.join(tag + "atk", subnet + ".2/24", "02:79:00:00:00:01");
  const auto& newbox = join_new_box(lan, tag + "box", subnet + ".250/24");
  BoxAnswer none;
  Server server(lan.pc, HdsConf{}, folder);
  if (!server.ok()) {
    none.error = "no service";
    return none;
  }
  HostIdFlood flood(*host.ns, asking, subnet + ".1", 1);
  if (!flood.started()) {
    none.error = "no flood";
    return none;
  }
  // Probed for the flood, and every MAC of a pool has asked twice.
  const std::uint32_t before = static_cast<std::uint32_t>(2 * asking.pool);
  if (!qbx::testkit::wait_until([&] { return !flood_entries(lan.pc).empty() && flood.sent() >= before; }, 60s)) {
    none.error = "the flood is not probed";
    return none;
  }
  BoxAnswer own = ask_every_3s(newbox, subnet + ".1", max_asks);
  std::printf("box %s after %d asks, %.1f s, beside %u requests\n", own.reply ? "answered" : "not answered",
              own.asks, static_cast<double>(own.waited.count()) / 1000, flood.sent());
  return own;
}

// A host that has 1,500 or 3,000 new MACs a second ask twice each, 100 ms apart, from its
// own address: a box the PC has never seen, asking every 3 s, is still answered within
// 30 s. The host's MACs share one source, which holds two places in the queue and is
// charged for its probes; the box is remembered between its asks whatever their number.
class TwiceAskingMacs : public RegsvcNetns, public ::testing::WithParamInterface<int> {};

TEST_P(TwiceAskingMacs, ABoxIsAnsweredBesideThem) {
  const int per_second = GetParam();
  const std::string n = std::to_string(per_second / 1000);
  const BoxAnswer own = box_beside("rt" + n, "10.100." + n, {per_second, 100, 0, 0}, 10, folder_.str());
  ASSERT_EQ(own.error, "");
  EXPECT_TRUE(own.reply) << "no answer within 30 s";
}

INSTANTIATE_TEST_SUITE_P(NewMacsASecond, TwiceAskingMacs, ::testing::Values(1500, 3000));

// 30 MACs of one host, each asking every 3 s, and twice before the box does: once the box
// has kept asking for a few seconds it goes ahead of them, their source being charged
// for their probes. The bound for it is 5 s + 3 s + three probes of about 4 s here.
TEST_F(RegsvcNetns, ABoxIsAnsweredBesideAPoolOfMacsAskingInARound) {
  const BoxAnswer own = box_beside("rl", "10.102.0", {0, 0, 30, 3000}, 10, folder_.str());
  ASSERT_EQ(own.error, "");
  EXPECT_TRUE(own.reply) << "no answer within 30 s";
}

class NameImageNetns : public RegsvcNetns {
 protected:
  void name_file(const std::string& utf16le) {
    std::ofstream(folder_.path() / "qbx_server.txt", std::ios::binary) << utf16le;
  }
};

Bytes solid(int pairs, std::initializer_list<std::uint8_t> ycbcry) {
  Bytes v;
  for (int i = 0; i < pairs; ++i) v.insert(v.end(), ycbcry);
  return v;
}

TEST_F(NameImageNetns, TheNameComesBackInTheColoursAsked) {
  Net net("rn", {"10.89.0"});
  name_file(std::string(" \0", 2));
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  box::NameImageAsk a{100, 20, 0xFFFFFF, 0x0000FF, 4000};  // white on blue
  auto reply = ask(*net.boxes[0].ns, to("10.89.0.1", 16891, 16892), box::name_request(kBoxMac, a));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->bytes.size(), 4048u);
  EXPECT_NE(reply->from_port, 16891);
  Bytes header(reply->bytes.begin(), reply->bytes.begin() + 48);
  // Source address bytes reversed; checksum 429000 little-endian.
  EXPECT_EQ(header, hex("00000002 AFEFABEB 027700000001 0000 0200590A 41FC 0000 00000064 00000014"
                        "00FFFFFF 000000FF 00000FA0 C88B0600"));
  Bytes image(reply->bytes.begin() + 48, reply->bytes.end());
  Bytes blue_image = solid(2000, {40, 239, 110, 40});
  auto diff = std::mismatch(image.begin(), image.end(), blue_image.begin());
  EXPECT_EQ(diff.first, image.end()) << "first difference at byte " << (diff.first - image.begin());

  // With a solid red logo: the left 20 x 20 pixels are red.
  std::string bmp = "BM" + std::string(52, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  bmp[26] = 1;
  bmp[28] = 24;
  bmp += std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8) + std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8);
  std::ofstream(folder_.path() / "qbx_server.bmp", std::ios::binary) << bmp;
  box::NameImageAsk logo{40, 20, 0xFFFFFF, 0x0000FF, 1600};
  reply = ask(*net.boxes[0].ns, to("10.89.0.1", 16891, 16892), box::name_request(kBoxMac, logo));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_name_reply(reply->bytes);
  ASSERT_TRUE(r) << r.error().message;
  Bytes row = solid(10, {81, 90, 239, 81});
  Bytes blue = solid(10, {40, 239, 110, 40});
  row.insert(row.end(), blue.begin(), blue.end());
  Bytes want;
  for (int y = 0; y < 20; ++y) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(r->image, want);
  EXPECT_EQ(r->checksum, r->sum());
}

TEST_F(NameImageNetns, OversizeRequestsAreRefusedAndServingGoesOn) {
  Net net("ro", {"10.90.0"});
  name_file(std::string("Q\0P\0C\0", 6));
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  const NetNs& b = *net.boxes[0].ns;
  struct Case {
    const char* what;
    box::NameImageAsk a;
  } refused[] = {
      {"width beyond the limit", {100000, 20, 0xFFFFFF, 0, 4000}},
      {"height beyond the limit", {100, 5000, 0xFFFFFF, 0, 4000}},
      {"reply larger than a datagram", {1024, 256, 0xFFFFFF, 0, 65460}},
      {"padding beyond a tiny picture", {2, 1, 0xFFFFFF, 0, 65000}},
      {"one byte beyond the picture", {100, 20, 0xFFFFFF, 0, 4001}},
      {"size of 4 GB", {100, 20, 0xFFFFFF, 0, 0xFFFFFFFF}},
      {"no width", {0, 20, 0xFFFFFF, 0, 4000}},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(timed_out(ask(b, to("10.90.0.1", 16891, 16892, 1000), box::name_request(kBoxMac, c.a)))) << c.what;
  }
  auto reg = ask(b, to("10.90.0.1", 16881, 16882), box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_EQ(reg->bytes.size(), 52u);

  // A size smaller than the picture cuts it; the largest datagram is still answered, and
  // an odd width needs one more byte per row.
  box::NameImageAsk cut{100, 20, 0xFFFFFF, 0, 1000};
  auto reply = ask(b, to("10.90.0.1", 16891, 16892), box::name_request(kBoxMac, cut));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->bytes.size(), 1048u);
  box::NameImageAsk biggest{1024, 256, 0xFFFFFF, 0, 65459};
  reply = ask(b, to("10.90.0.1", 16891, 16892), box::name_request(kBoxMac, biggest));
  ASSERT_TRUE(reply) << reply.error().message;
  auto r = box::parse_name_reply(reply->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->image.size(), 65459u);
  EXPECT_EQ(r->checksum, r->sum());
  box::NameImageAsk odd{3, 2, 0xFFFFFF, 0, 14};
  reply = ask(b, to("10.90.0.1", 16891, 16892), box::name_request(kBoxMac, odd));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->bytes.size(), 48u + 14u);
}

TEST_F(RegsvcNetns, Ip2MacPrintsEachMatch) {
  Net net("rm", {"10.91.0"});
  auto printed = [&](const char* addr, std::uint8_t* mac) {
    return test::in_netns(net.pc.name(), [&] {
      testing::internal::CaptureStdout();
      IP2MAC(addr, mac);
      return testing::internal::GetCapturedStdout();
    });
  };
  std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(printed("10.91.0.1", mac), "[GOT MAC] IP=10.91.0.1, MAC=02-50-43-00-00-01\nquirt IP2MAC");
  EXPECT_EQ(box::Mac(std::to_array(mac)), (box::Mac{0x02, 0x50, 0x43, 0, 0, 1}));
  std::uint8_t untouched[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(printed("10.91.0.9", untouched), "quirt IP2MAC");
  EXPECT_EQ(untouched[0], 1);
}

// The program "box" as a person runs it.
TEST_F(NameImageNetns, TheBoxProgramPrintsTheAnswers) {
  Net net("rc", {"10.92.0"});
  name_file(std::string(" \0", 2));
  Server server(net.pc, HdsConf{}, folder_.str());
  ASSERT_TRUE(server.ok());
  std::string run = "ip netns exec " + net.boxes[0].ns->name() + " " + QBX_BOX_PROGRAM + " --server 10.92.0.1 ";
  std::string out = qbx::testkit::run_shell(run + "register").out;
  EXPECT_NE(out.find("magic: FAFEBABE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pc-mac: 02-50-43-00-00-01\n"), std::string::npos) << out;
  EXPECT_NE(out.find("box: 10.92.0.2:16882\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ui: 10.92.0.1:5906\nstream: 10.92.0.1:6337\nconsole: 0 10.92.0.1:16886\n"), std::string::npos)
      << out;
  out = qbx::testkit::run_shell(run + "id").out;
  EXPECT_NE(out.find("op: 2\nlength: 300\nyour-address: 10.92.0.2\nserver-address: 10.92.0.1\nboot-file: dongle.bin\n"
                     "mac: 02-77-00-00-00-01\n"),
            std::string::npos)
      << out;
  out = qbx::testkit::run_shell(run + "name 100 20 --bg 0000FF").out;
  EXPECT_NE(out.find("box: 10.92.0.2:16892\npicture: 100x20\nforeground: FFFFFF\nbackground: 0000FF\nsize: 4000\n"
                     "checksum: 429000 (matches)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(qbx::testkit::run_command(run + "name 100000 20 --timeout 500 2>/dev/null"), 1);
}

}  // namespace
}  // namespace zelsms
