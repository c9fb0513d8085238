// The remote console of an installed zelsms: each client handed to its own console
// program with the socket and nothing else, and the programs reaped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "outside/standins/box/connection.h"
#include "testkit/proc_net.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;
using qbx::box::Connection;

// Each test writes settings.dat into its own program folder, starts an installed zelsms there and
// talks to the console port over TCP as a client would.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a machine without an Ethernet IPv4 address the test is skipped, not failed.
    if (!qbx::testkit::has_ethernet_ipv4()) GTEST_SKIP() << "zelsms serves nothing without an Ethernet IPv4 address";
    ports_ = qbx::testkit::ServerPorts::pick();
  }
  void start(const std::string& cons) {
    // The picked ports plus the CONS line under test; store in settings.cc turns the console on
    // only for "yes".
    qbx::testkit::write_file(folder_.path("settings.dat"), ports_.settings() + "CONS=" + cons + "\n");
    qbx::testkit::StartOptions o;
    o.env = {{"QBX_TRACE", "1"}};
    zelsms_ = std::make_unique<qbx::testkit::RunningProgram>(folder_, "zelsms", o);
    // start returns once zelsms listens on the streaming port; the console port is waited for
    // separately in connect.
    ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms_->pid(), true, ports_.stream, 10s)) << zelsms_->err();
  }
  Connection connect() {
    EXPECT_TRUE(qbx::testkit::wait_for_port(zelsms_->pid(), true, ports_.console, 10s));
    auto c = Connection::connect("127.0.0.1", ports_.console, 5000);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // One line without its CR LF; empty when the connection closed first.
  static std::string read_line(Connection& c) {
    std::string line;
    std::uint8_t ch;
    // Each byte gets its own 5000 ms limit. A failed read, whether from a close or a time-out,
    // drops what was gathered: "ab" followed by a close gives "".
    while (c.read_exact({&ch, 1}, 5000).ok()) {
      if (ch == '\n') return line;
      if (ch != '\r') line += static_cast<char>(ch);
    }
    return {};
  }
  static bool closed_by_peer(Connection& c) {
    std::uint8_t ch;
    return !c.read_exact({&ch, 1}, 5000).ok();
  }
  // Collects the children listed under every thread of zelsms, since the kernel lists a child
  // under the thread that spawned it, and the console thread is not the main one.
  std::set<int> children() {
    std::set<int> out;
    std::error_code ec;
    // Through the error_code, a process that is already gone yields an empty set rather than an
    // exception.
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(zelsms_->pid()) + "/task", ec)) {
      std::ifstream in(t.path() / "children");
      int pid;
      while (in >> pid) out.insert(pid);
    }
    return out;
  }
  bool log_has(const std::string& text, std::chrono::milliseconds within) {
    return qbx::testkit::wait_until(
        [&] { return qbx::testkit::read_file(folder_.debug_log()).find(text) != std::string::npos; }, within);
  }

  qbx::testkit::ProgramFolder folder_;
  qbx::testkit::ServerPorts ports_;
  std::unique_ptr<qbx::testkit::RunningProgram> zelsms_;
};

TEST_F(ConsoleTest, EachClientGetsItsOwnConsoleProgramWithOnlyItsSocket) {
  start("yes");
  auto c = connect();
  std::string greeting = read_line(c);
  // rfind with position 0 is a prefix test on the greeting.
  EXPECT_EQ(greeting.rfind("boxcon: console for 127.0.0.1:", 0), 0u) << greeting;
  std::string hello = "hello\n";
  ASSERT_TRUE(c.write_all({reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()}, 2000).ok());
  EXPECT_EQ(read_line(c), "hello");
  std::string fds = "fds\n";
  ASSERT_TRUE(c.write_all({reinterpret_cast<const std::uint8_t*>(fds.data()), fds.size()}, 2000).ok());
  std::istringstream list(read_line(c));
  std::set<int> held;
  int fd;
  while (list >> fd) held.insert(fd);
  // The "fds" reply lists the descriptors the console program holds. Four means 0, 1, 2 and the
  // socket, so none of zelsms's other descriptors reached it.
  ASSERT_EQ(held.size(), 4u) << "standard input, output, error and the socket only";
  EXPECT_TRUE(held.count(0) && held.count(1) && held.count(2));
  EXPECT_EQ(children().size(), 1u);

  std::string bye = "exit 3\n";
  ASSERT_TRUE(c.write_all({reinterpret_cast<const std::uint8_t*>(bye.data()), bye.size()}, 2000).ok());
  EXPECT_TRUE(closed_by_peer(c)) << "the client sees the end when its console program ends";
  // With "exit 3" the program ends with code 3, and rcs_del logs any non-zero code as "Error" with
  // that code.
  EXPECT_TRUE(log_has("Terminated Error[3]", 5s)) << "the watcher reaps the program";
  // An empty set shows the watcher's wait reaped the program rather than leaving a zombie.
  EXPECT_TRUE(children().empty()) << "no zombie left";
  EXPECT_TRUE(zelsms_->running());
}

TEST_F(ConsoleTest, ClientsBeyondTheLimitAreClosedAtOnce) {
  start("yes");
  std::vector<Connection> held;
  // 64 is kMaxConsoles. Reading each greeting makes sure that console's program was spawned and
  // counted before the next client connects.
  for (int i = 0; i < 64; ++i) {
    held.push_back(connect());
    ASSERT_FALSE(read_line(held.back()).empty()) << "console " << i;
  }
  auto extra = connect();
  // The 65th client is accepted and then closed, because rcs_count() is already 64.
  EXPECT_TRUE(closed_by_peer(extra));
  // Destroying the last Connection closes its socket. Its program ends with 0, and only once the
  // watcher reaps it does the count drop to 63.
  held.pop_back();  // one console ends: room again
  EXPECT_TRUE(log_has("Terminated OK[0]", 5s));
  auto again = connect();
  EXPECT_FALSE(read_line(again).empty());
}

TEST_F(ConsoleTest, MissingConsoleProgramClosesTheClientAndTheServerGoesOn) {
  // Without boxcon, spawn fails, and rconsole_main closes the socket and goes on accepting; two
  // rounds show the loop survives more than once.
  std::filesystem::remove(folder_.path("boxcon"));
  start("yes");
  for (int i = 0; i < 2; ++i) {
    auto c = connect();
    EXPECT_TRUE(closed_by_peer(c));
  }
  EXPECT_TRUE(zelsms_->running());
}

TEST_F(ConsoleTest, NoConsolePortWhenTheSettingIsOff) {
  start("no");
  // Gives zelsms time in which it would have opened the console port; after that no socket of
  // zelsms may be bound to that port.
  std::this_thread::sleep_for(300ms);
  for (const auto& s : qbx::testkit::proc_sockets(zelsms_->pid(), true)) {
    EXPECT_NE(s.local_port, ports_.console);
  }
}

}  // namespace
