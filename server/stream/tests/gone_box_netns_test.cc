// A box that vanishes mid-play (its cable pulled) never closes its connection: zelsms in
// a "PC" namespace, boxes in their own, and the boxes' link taken down.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "outside/standins/box/stream.h"
#include "server/net/tests/netns_thread.h"
#include "server/stream/tests/stream_server_fixture.h"
#include "testkit/fake_logind.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace zelsms::test {
namespace {

using namespace std::chrono_literals;
using qbx::testkit::NetNs;

std::optional<qbx::Result<qbx::box::StreamClient>> connect_in(const NetNs& ns, const std::string& from) {
  return in_netns(ns.name(), [&] {
    return std::optional(qbx::box::StreamClient::connect_from(from, "10.97.0.1", 6337, 20000));
  });
}

// One box idle after its reads, one with a read's data on its way that it does not take:
// both connections end, and their holds on the computer's sleep go.
TEST(GoneBox, ItsConnectionsEndAndTheComputerMaySleep) {
  if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root: builds its own network namespaces";
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
  qbx::testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  qbx::testkit::TempDir bus;
  qbx::testkit::FakeLogind logind(bus.path());
  ASSERT_TRUE(logind.ready()) << logind.address();
  std::filesystem::create_directories(folder.work());
  const std::string clip = (folder.work() / "clip.mpg").string();
  make_mpeg2(clip, 4);

  NetNs pc("gbpc");
  NetNs boxes("gbbox");
  const std::string box_if = "qbg" + std::to_string(::getpid());
  qbx::testkit::veth_pair(&pc, "qpg" + std::to_string(::getpid()), "10.97.0.1/24", &boxes, box_if, "10.97.0.2/24");
  ASSERT_EQ(boxes.exec("ip addr add 10.97.0.3/24 dev " + box_if), 0);
  pc.loopback_up();
  qbx::testkit::StartOptions options;
  options.netns = pc.name();
  options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}};
  qbx::testkit::RunningProgram zelsms(folder, "zelsms", options);
  ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms.pid(), true, 6337, 20s)) << zelsms.err();
  // The boot loader's and the ID service's sockets come up on threads of their own: count
  // from once every service listens.
  for (int port : {16867, 16869, 16870, 16871, 16872, 16881, 16891}) {
    ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms.pid(), false, port, 20s)) << port << "\n" << zelsms.err();
  }
  const int sockets_before = qbx::testkit::socket_count(zelsms.pid());

  auto idle = connect_in(boxes, "10.97.0.2");
  auto taking_none = connect_in(boxes, "10.97.0.3");
  for (auto* c : {&idle, &taking_none}) {
    ASSERT_TRUE(c->has_value()) << "cannot enter " << boxes.name();
    ASSERT_TRUE((*c)->ok()) << (*c)->error().message;
  }
  auto& one = idle->value();
  auto& two = taking_none->value();
  for (auto* b : {&one, &two}) {
    auto open = b->open(clip);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->header.status(), 0);
    ASSERT_TRUE(b->read(65536).ok());  // the stream's header
  }
  ASSERT_TRUE(one.read(65536).ok());
  const int tiny = 4096;
  ::setsockopt(two.connection().fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  qbx::box::StreamHeader read;
  read.b[0] = 4;
  read.put_be32(8, 1u << 20);
  ASSERT_TRUE(two.send(read).ok());
  int waiting = 0;
  qbx::testkit::wait_until(
      [&] { return ::ioctl(two.connection().fd(), FIONREAD, &waiting) == 0 && waiting > 0; }, 5s);
  ASSERT_GT(waiting, 0) << "the read's data did not come";
  ASSERT_TRUE(logind.wait_calls(2)) << logind.calls();

  ASSERT_EQ(boxes.exec("ip link set dev " + box_if + " down"), 0);
  // Bounded by the keepalive and the user time-out (30 s), with room for a loaded machine.
  EXPECT_TRUE(logind.released(0, 90s));
  EXPECT_TRUE(logind.released(1, 90s));
  int sockets = -1;
  qbx::testkit::wait_until(
      [&] { return (sockets = qbx::testkit::socket_count(zelsms.pid())) <= sockets_before; }, 90s);
  EXPECT_EQ(sockets, sockets_before) << "a connection of the vanished boxes is still held";
  EXPECT_TRUE(zelsms.running());
}

}  // namespace
}  // namespace zelsms::test
