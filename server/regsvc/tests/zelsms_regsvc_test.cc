// The installed zelsms in a "PC" namespace answering a box in its own namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "outside/standins/box/regsvc_client.h"
#include "outside/standins/box/stream.h"
#include "platform/sys/atoms.h"
#include "server/net/tests/netns_thread.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qbx::testkit::NetNs;
namespace box = qbx::box;

constexpr box::Mac kBoxMac = {0x02, 0x77, 0x00, 0x00, 0x00, 0x21};

// Runs one UDP exchange from inside namespace ns, so the datagram leaves through the box's end of
// the veth pair. Failing to enter the namespace becomes an EIO error; otherwise the exchange's own
// result is returned, error included.
qbx::Result<box::Datagram> ask(const NetNs& ns, const std::string& server, std::uint16_t port,
                               std::uint16_t reply_port, const std::vector<std::uint8_t>& request,
                               int timeout_ms = 20000) {
  box::UdpExchange x;
  x.server = server;
  x.port = port;
  x.reply_port = reply_port;
  x.timeout_ms = timeout_ms;
  auto r = zelsms::test::in_netns(ns.name(), [&] { return std::optional(box::udp_exchange(x, request)); });
  if (!r) return qbx::Error{EIO, "cannot enter " + ns.name()};
  return *r;
}

TEST(ZelsmsRegsvc, ABoxRegistersGetsItsAddressAndThePcsName) {
  if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root: builds its own network namespaces";
  qbx::testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  std::filesystem::create_directories(folder.work());
  qbx::testkit::write_file(folder.work() / "qbx_server.txt", std::string(" \0", 2));

  NetNs pc("zrpc");
  NetNs b("zrbox");
  std::string id = std::to_string(::getpid());
  // The interface names carry this process's id, so test runs at the same time pick different
  // names.
  qbx::testkit::veth_pair(&pc, "qpz" + id, "10.93.0.1/24", &b, "qbz" + id, "10.93.0.2/24");
  pc.exec("ip link set dev qpz" + id + " address 02:50:43:00:00:21");
  // The box's interface gets kBoxMac, and the PC's interface gets the MAC that the registration
  // reply and the trace must report.
  b.exec("ip link set dev qbz" + id + " address 02:77:00:00:00:21");
  pc.loopback_up();
  b.loopback_up();

  qbx::testkit::StartOptions options;
  options.netns = pc.name();
  qbx::testkit::RunningProgram zelsms(folder, "zelsms", options);
  // Each service binds its own socket; a loaded machine may bind them seconds apart.
  for (int port : {16881, 16867, 16891})
    ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms.pid(), false, port, 20s))
        << "no socket on " << port << "; stderr: " << zelsms.err();

  // Registration goes to port 16881 with the reply on 16882. The reply must carry the PC's address
  // and the MAC set on its interface.
  auto reg = ask(b, "10.93.0.1", 16881, 16882, box::registration_request(kBoxMac, 0));
  ASSERT_TRUE(reg) << reg.error().message;
  auto r = box::parse_registration_reply(reg->bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ui_addr, inet_addr("10.93.0.1"));
  EXPECT_EQ(r->pc_mac, (box::Mac{0x02, 0x50, 0x43, 0x00, 0x00, 0x21}));

  // The ID request carries the box's own address. The reply must return it as yiaddr, with the
  // PC's address as siaddr.
  auto idr = ask(b, "10.93.0.1", 16867, 16868, box::id_request(kBoxMac, inet_addr("10.93.0.2")));
  ASSERT_TRUE(idr) << idr.error().message;
  auto i = box::parse_id_reply(idr->bytes);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->yiaddr, inet_addr("10.93.0.2"));
  EXPECT_EQ(i->siaddr, inet_addr("10.93.0.1"));
  EXPECT_EQ(i->file, "dongle.bin");

  // An oversize picture is refused; the next request is served as before.
  EXPECT_FALSE(ask(b, "10.93.0.1", 16891, 16892, box::name_request(kBoxMac, {4000, 4000, 0xFFFFFF, 0, 0xFFFFFFFF}),
                   1000));
  // The refused request above waits only 1 s because no reply is expected. This one, from the same
  // box to the same port, must still be answered.
  auto name = ask(b, "10.93.0.1", 16891, 16892, box::name_request(kBoxMac, {100, 20, 0xFFFFFF, 0x0000FF, 4000}));
  ASSERT_TRUE(name) << name.error().message;
  auto n = box::parse_name_reply(name->bytes);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->checksum, 429000u);  // one blank on blue: the colour's bytes alone
  // The checksum carried in the reply must equal the one recomputed from its contents.
  EXPECT_EQ(n->sum(), 429000u);

  EXPECT_TRUE(zelsms.running());
  zelsms.kill(SIGTERM);
  // The output is searched only after the process has ended.
  ASSERT_TRUE(zelsms.wait_exit(10s).has_value());
  // The trace pairs the PC's address with the MAC set on its interface, in dashed form.
  EXPECT_NE(zelsms.out().find("[GOT MAC] IP=10.93.0.1, MAC=02-50-43-00-00-21\nquirt IP2MAC"), std::string::npos)
      << zelsms.out();
}

// One box address registering under ever new MACs and opening a stream each time: the
// per-box atoms of the MACs that left go with them, and the atom table stays usable.
TEST(ZelsmsRegsvc, BoxesThatComeAndGoLeaveNoAtomsBehind) {
  if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root: builds its own network namespaces";
  qbx::testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  NetNs pc("zapc");
  NetNs b("zabox");
  std::string id = std::to_string(::getpid());
  qbx::testkit::veth_pair(&pc, "qpa" + id, "10.96.0.1/24", &b, "qba" + id, "10.96.0.2/24");
  pc.loopback_up();
  b.loopback_up();
  qbx::testkit::StartOptions options;
  options.netns = pc.name();
  qbx::testkit::RunningProgram zelsms(folder, "zelsms", options);
  ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms.pid(), false, 16881, 20s)) << zelsms.err();
  // Both the registration port and the stream port 6337, which each round connects to, must be
  // bound before the loop starts.
  ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms.pid(), true, 6337, 20s)) << zelsms.err();

  constexpr int kRounds = 20;  // each open waits about 1 s for the lock it takes
  for (int i = 0; i < kRounds; ++i) {
    // The MAC's last two bytes carry i, so each round registers a new MAC under the same address:
    // round 5 is 02:78:00:00:00:05.
    box::Mac mac = {0x02, 0x78, 0x00, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(ask(b, "10.96.0.1", 16881, 16882, box::registration_request(mac, 0))) << "round " << i;
    auto opened = zelsms::test::in_netns(b.name(), [&] {
      auto box = box::StreamClient::connect("10.96.0.1", 6337, 5000);
      if (!box) return false;
      auto r = box->open("/nonexistent/clip.mpg");
      // The clip does not exist, so success here means the server answered the open with header
      // status 2 rather than the connection failing.
      return r.ok() && r->header.status() == 2;
    });
    ASSERT_TRUE(opened) << "round " << i;
  }
  int per_box = 0;
  // Counts the atoms whose names start with the prefix shared by every MAC used in the loop.
  for (const auto& a : qbx::sys::global_atom_list()) per_box += a.name.starts_with("KK-02-78-") ? 1 : 0;
  // Twenty MACs have come and gone. At most one atom under their prefix may remain.
  EXPECT_LE(per_box, 1) << "atoms of boxes that left";
  qbx::sys::Atom mine = qbx::sys::global_add_atom("qbx-test-after-many-boxes");
  // A zero atom would mean the table no longer accepts new entries.
  EXPECT_NE(mine, 0);
  qbx::sys::global_delete_atom(mine);
  EXPECT_TRUE(zelsms.running());
}

}  // namespace
