// A box in a network namespace of its own reaches QbxStart over a veth pair: it is handed
// to a fresh UI host, a reconnect ends the old host, and a host that ends leaves the table.
// A box that reconnects faster than its hosts end is refused without holding up another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "outside/standins/box/connection.h"
#include "outside/standins/box/rfb.h"
#include "startsvc/tests/broker_fixture.h"
#include "testkit/wait.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPcAddr[] = "10.78.0.1";
constexpr char kBoxAddr[] = "10.78.0.2";
constexpr char kBoxMac[] = "02:5a:01:02:03:05";
constexpr char kBoxIdentity[] = "02-5A-01-02-03-05";
// Long enough for a fresh host on a loaded machine; only a fault waits it out.
constexpr int kTimeoutMs = 60000;

// Moves the calling thread into the namespace.
bool enter(const testkit::NetNs& ns) {
  int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
  bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return entered;
}

// Connects and runs the handshake the host answers; a refused box sees its connection
// closed instead.
Result<box::Connection> connect_and_greet(const std::string& pc_addr) {
  auto conn = box::Connection::connect(pc_addr, 5906, kTimeoutMs);
  if (!conn) return conn.error();
  auto answer = box::rfb_handshake(*conn, kTimeoutMs);
  if (!answer) return answer.error();
  return std::move(conn).value();
}

// The same from the box's namespace.
Result<box::Connection> connect_box(const testkit::NetNs& box_ns, const std::string& pc_addr = kPcAddr) {
  return std::async(std::launch::async, [&]() -> Result<box::Connection> {
           if (!enter(box_ns)) return Error{errno, "setns"};
           return connect_and_greet(pc_addr);
         }).get();
}

std::vector<pid_t> host_pids(const std::string& debug) {
  std::vector<pid_t> pids;
  std::regex re("QbxMedia: pid (\\d+) command line: [^\n]*\n");
  for (std::sregex_iterator it(debug.begin(), debug.end(), re), end; it != end; ++it) pids.push_back(std::stoi((*it)[1]));
  return pids;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The broker reaps an ended host in its own time.
bool wait_gone(pid_t pid) {
  return testkit::wait_until([&] { return process_gone(pid); }, 60s);
}

TEST(QbxStartBox, EachConnectionGetsAFreshHost) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root: builds network namespaces and a veth pair";
  Broker broker;
  testkit::NetNs box_ns("qsbox");
  std::string tag = std::to_string(::getpid() % 100000);
  testkit::veth_pair(broker.netns(), "qsp" + tag, std::string(kPcAddr) + "/24", &box_ns, "qsb" + tag,
                     std::string(kBoxAddr) + "/24");
  ASSERT_EQ(box_ns.exec("ip link set dev qsb" + tag + " address " + kBoxMac), 0);

  broker.start();
  ASSERT_TRUE(testkit::wait_for_port(broker.pid(), true, 5906, 60s)) << broker.program().err();

  auto first = connect_box(box_ns);
  ASSERT_TRUE(first.ok()) << first.error().message << "\n" << broker.program().err();
  ASSERT_TRUE(broker.wait_log(std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ \n"));
  EXPECT_EQ(in_order(broker.log(), {std::string("CQbxStart::ThreadServer==> New Client IP:") + kBoxAddr +
                                        " Port:\\d+ MAC:" + kBoxIdentity + "\n",
                                    "No  0: hProc=\\d+ IP=" + std::string(kBoxAddr) + " Mac=" + kBoxIdentity + "\n",
                                    std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ \n"}),
            "");
  auto pids = host_pids(broker.debug_output());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_NE(broker.debug_output().find(" Dir=" + broker.folder().dir() + "Users/" + kBoxIdentity + " /invisible\n"),
            std::string::npos);

  // A quiet box keeps its host long past the handshake's receive time-out.
  std::this_thread::sleep_for(3500ms);
  EXPECT_FALSE(process_gone(pids[0])) << "the host left a quiet box";
  EXPECT_EQ(broker.debug_output().find("QbxMedia: box gone"), std::string::npos);

  // The same box again: the old host goes, a new one serves the new connection.
  auto second = connect_box(box_ns);
  ASSERT_TRUE(second.ok()) << second.error().message;
  std::uint8_t byte;
  EXPECT_FALSE(first->read_exact({&byte, 1}, kTimeoutMs).ok()) << "the old connection ends with its host";
  ASSERT_TRUE(broker.wait_count(std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ \n", 2));
  pids = host_pids(broker.debug_output());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(wait_gone(pids[0]));
  EXPECT_FALSE(process_gone(pids[1]));
  EXPECT_EQ(in_order(broker.log(), {"CProcessHandler:KillProcess==> Killed:\\d+ \n",
                                    std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ \n"}),
            "");

  // The box leaves; its host ends and the watch removes it.
  *second = box::Connection(-1);
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Detected Process #0 hProcess:\\d+ has exited\n"));
  EXPECT_TRUE(broker.wait_count("CProcessHandler:KillProcess==> Killed:\\d+ \n", 2));
  auto log = broker.log();
  EXPECT_EQ(count_matching(log, ".*Failure.*\n?"), 0) << ::testing::PrintToString(log);

  broker.type("q");
  broker.close_input();
  auto code = broker.program().wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// One box reconnects as fast as the broker takes it, and its hosts hang as they end, so
// each takes its full grace; a second box comes and goes meanwhile and is served
// every time.
TEST(QbxStartBox, AReconnectStormRefusesNoOtherBox) {
  if (!testkit::is_root()) GTEST_SKIP() << "needs root: builds network namespaces and veth pairs";
  Broker broker;
  struct Side {
    const char* pc;
    const char* box;
    const char* mac;
    const char* identity;
  };
  const Side storm_side{"10.78.1.1", "10.78.1.2", "02:5a:01:02:03:06", "02-5A-01-02-03-06"};
  const Side good_side{"10.78.2.1", "10.78.2.2", "02:5a:01:02:03:07", "02-5A-01-02-03-07"};
  testkit::NetNs storm_ns("qsstorm"), good_ns("qsgood");
  const std::string tag = std::to_string(::getpid() % 100000);
  for (auto [side, ns, name] : {std::tuple{&storm_side, &storm_ns, "s"}, std::tuple{&good_side, &good_ns, "g"}}) {
    testkit::veth_pair(broker.netns(), std::string("qp") + name + tag, std::string(side->pc) + "/24", ns,
                       std::string("qb") + name + tag, std::string(side->box) + "/24");
    ASSERT_EQ(ns->exec(std::string("ip link set dev qb") + name + tag + " address " + side->mac), 0);
  }
  BrokerOptions options;
  options.env = {{"QBX_STANDIN_HANG", storm_side.identity}};
  broker.start(options);
  ASSERT_TRUE(testkit::wait_for_port(broker.pid(), true, 5906, 60s)) << broker.program().err();

  std::atomic<bool> stop{false};
  std::atomic<int> storm_served{0}, storm_refused{0};
  std::thread storm([&] {
    if (!enter(storm_ns)) return;
    // Served connections stay open: a host whose box left would end at once.
    std::vector<box::Connection> held;
    while (!stop) {
      auto conn = connect_and_greet(storm_side.pc);
      if (conn) {
        held.push_back(std::move(conn).value());
        ++storm_served;
      } else {
        ++storm_refused;
      }
    }
  });
  struct JoinOnExit {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~JoinOnExit() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join_storm{stop, storm};

  // The storm has met its box's limit...
  testkit::wait_until([&] { return storm_refused > 0; }, 60s);
  ASSERT_GT(storm_refused, 0) << storm_served << " served";
  // ...and goes on while the other box connects again and again.
  constexpr int kVisits = 9;
  for (int i = 0; i < kVisits; ++i) {
    auto visit = connect_box(good_ns, good_side.pc);
    ASSERT_TRUE(visit.ok()) << "visit " << i << ": " << visit.error().message;
  }
  stop = true;
  storm.join();
  EXPECT_TRUE(broker.wait_count(std::string("CProcessHandler:LaunchProcess==> Added:") + good_side.identity +
                                    " \\d+ Socket:\\d+ \n",
                                kVisits));

  broker.type("q");
  broker.close_input();
  auto code = broker.program().wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qbx::startsvc::testing
