// A box in a network namespace of its own reaches QbxStart over a veth pair: it is handed
// to a fresh UI host, a reconnect ends the old host, and a host that ends leaves the table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/connection.h"
#include "outside/standins/box/rfb.h"
#include "startsvc/tests/broker_fixture.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPcAddr[] = "10.78.0.1";
constexpr char kBoxAddr[] = "10.78.0.2";
constexpr char kBoxMac[] = "02:5a:01:02:03:05";
constexpr char kBoxIdentity[] = "02-5A-01-02-03-05";
// Long enough for a fresh host on a loaded machine; only a fault waits it out.
constexpr int kTimeoutMs = 60000;

// Connects from the box's namespace and runs the handshake the host answers.
Result<box::Connection> connect_box(const testkit::NetNs& box_ns) {
  return std::async(std::launch::async, [&]() -> Result<box::Connection> {
           int fd = ::open(("/run/netns/" + box_ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
           if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return Error{errno, "setns"};
           ::close(fd);
           auto conn = box::Connection::connect(kPcAddr, 5906, kTimeoutMs);
           if (!conn) return conn.error();
           auto answer = box::rfb_handshake(*conn, kTimeoutMs);
           if (!answer) return answer.error();
           return std::move(conn).value();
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
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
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
  ASSERT_TRUE(broker.wait_log(std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ "));
  EXPECT_EQ(in_order(broker.log(), {std::string("CQbxStart::ThreadServer==> New Client IP:") + kBoxAddr +
                                        " Port:\\d+ MAC:" + kBoxIdentity + "",
                                    "No  0: hProc=\\d+ IP=" + std::string(kBoxAddr) + " Mac=" + kBoxIdentity + "",
                                    std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ "}),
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
  ASSERT_TRUE(broker.wait_count(std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ ", 2));
  pids = host_pids(broker.debug_output());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(wait_gone(pids[0]));
  EXPECT_FALSE(process_gone(pids[1]));
  EXPECT_EQ(in_order(broker.log(), {"CProcessHandler:KillProcess==> Killed:\\d+ ",
                                    std::string("CProcessHandler:LaunchProcess==> Added:") + kBoxIdentity + " \\d+ Socket:\\d+ "}),
            "");

  // The box leaves; its host ends and the watch removes it.
  *second = box::Connection(-1);
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Detected Process #0 hProcess:\\d+ has exited"));
  EXPECT_TRUE(broker.wait_count("CProcessHandler:KillProcess==> Killed:\\d+ ", 2));
  auto log = broker.log();
  EXPECT_EQ(count_matching(log, ".*Failure.*"), 0) << ::testing::PrintToString(log);

  broker.type("q");
  broker.close_input();
  auto code = broker.program().wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qbx::startsvc::testing
