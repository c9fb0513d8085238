#include "startsvc/process/process_handler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/connection.h"
#include "outside/standins/box/rfb.h"
#include "platform/net/handover_record.h"
#include "platform/sys/process.h"
#include "startsvc/core/log.h"
#include "startsvc/core/tests/log_messages.h"
#include "startsvc/limits.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::write_file;

// Bounds each box-side connect, handshake and read at 5 s, so a host that never answers fails the
// test instead of hanging it.
constexpr int kBoxTimeoutMs = 5000;

// Signal 0 only probes. ESRCH means no process with that pid exists, so a child that has ended but
// is not yet reaped still counts as present.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Counts the pids that still exist, reaped ones excluded; used to bound how many hosts are alive
// at once.
std::size_t alive(const std::vector<pid_t>& pids) {
  return static_cast<std::size_t>(std::count_if(pids.begin(), pids.end(), [](pid_t p) { return !process_gone(p); }));
}

// This process's children, running or not yet reaped.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The command name in parentheses may itself hold spaces or parentheses, so the last ')' marks
    // its end; e.g. "812 (sh) S 40 ..." leaves state S and parent 40 after skipping ") ".
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<std::string> messages(const std::string& log) { return test::log_messages(log); }

// The box's end and the PC's end of one loopback connection.
struct BoxConnection {
  box::Connection box{-1};
  int pc = -1;  // handed to the process handler, which owns it from then on
};

// Each test gets a fresh install folder, a listener whose accepted sockets become the PC ends
// handed to LaunchProcess, and an empty handler log.
class ProcessHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = (temp_.path() / "prog").string();
    fs::create_directories(own_ + "/Users/Default/Temp");
    // Binding with the port left 0 in the zeroed address lets the kernel choose a free loopback
    // port, which getsockname reads back for connect_box.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener_, 32), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // CreateAlways starts each test with an empty handler log, so log searches see only this
    // test's messages.
    ASSERT_EQ(dbglog_init(log_path_in(own_), Disposition::CreateAlways), 0);
  }
  void TearDown() override {
    // The handler is released while its log is still open, so its hosts end and their messages are
    // logged before the fixture's folders and environment go away.
    handler_.Release();
    dbglog_close();
    ::close(listener_);
  }

  // HOST_STANDIN_PATH comes from the build; the copy takes the host's file name in the install
  // folder, where Initialize looks for it.
  void install_standin() { fs::copy_file(HOST_STANDIN_PATH, own_ + "/QbxMedia"); }
  // A host that notes its pid and sleeps; with ignore_end it does not end when asked.
  void install_script(bool ignore_end) {
    std::ofstream script(own_ + "/QbxMedia");
    // $$ is the shell's pid and exec keeps it, so the recorded pid is the sleeping host. A TERM
    // ignored by trap stays ignored across exec, so sleep ignores it too.
    script << "#!/bin/sh\necho $$ >> '" << pids_path() << "'\n"
           << (ignore_end ? "trap '' TERM\n" : "") << "exec sleep 60\n";
    script.close();
    // Without the execute bit the handler could not start the script.
    fs::permissions(own_ + "/QbxMedia", fs::perms::owner_all);
  }
  std::string pids_path() const { return (temp_.path() / "pids").string(); }
  // Rereads the pid file until it lists at least count pids or 10 s pass; on timeout it returns
  // fewer, so callers check the size.
  std::vector<pid_t> script_pids(std::size_t count) {
    std::vector<pid_t> pids;
    testkit::wait_until([&] {
      pids.clear();
      std::istringstream in(read_file(pids_path()));
      for (pid_t p; in >> p;) pids.push_back(p);
      return pids.size() >= count;
    }, 10s);
    return pids;
  }

  BoxConnection connect_box() {
    // The box end connects first, and accept4 then takes the matching PC end from the listener; if
    // connect fails, box keeps -1 and the test is already marked failed.
    BoxConnection c;
    auto conn = box::Connection::connect("127.0.0.1", port_, kBoxTimeoutMs);
    EXPECT_TRUE(conn.ok());
    if (conn) c.box = std::move(conn).value();
    c.pc = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return c;
  }

  // The stand-in's reports in the debugger output: each match's groups.
  std::vector<std::vector<std::string>> host_reports(const std::regex& pattern, std::string& text) {
    // Group 0 of each match is the whole line, so a pattern's first capture is at index 1; text is
    // handed back so failed assertions can print it.
    text = read_file(temp_.path() / "debug.log");
    std::vector<std::vector<std::string>> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
      out.emplace_back();
      for (const auto& group : *it) out.back().push_back(group.str());
    }
    return out;
  }

  // Members start in declaration order, so temp_ exists before the environment overrides use its
  // path. Destruction runs in reverse, so handler_ goes first, while the overrides still hold.
  testkit::TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.str()};
  ScopedEnv root_{"QBX_ROOT", (temp_.path() / "root").string()};
  ScopedEnv atoms_{"QBX_ATOMS", (temp_.path() / "atoms").string()};
  ScopedEnv debug_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
  std::string own_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  CProcessHandler handler_;
};

TEST_F(ProcessHandlerTest, TheHostGetsItsCommandLineAndTheSocket) {
  install_standin();
  ASSERT_EQ(handler_.Initialize(own_), 1);
  // One visible and one invisible launch, each from its own box, each checked for the flag it
  // passes.
  struct Launch {
    const char* identity;
    bool visible;
    const char* flag;
  } launches[] = {{"02-00-00-00-00-01", true, "/visible"}, {"02-00-00-00-00-02", false, "/invisible"}};
  std::vector<BoxConnection> boxes;
  for (const auto& l : launches) {
    boxes.push_back(connect_box());
    ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 4000, l.identity, boxes.back().pc, l.visible), 1);
    // The host talks to the box over the socket it was handed.
    auto answer = box::rfb_handshake(boxes.back().box, kBoxTimeoutMs);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->version, "RFB 003.003\n");
  }

  std::string text;
  // Capture 1 is the host's pid and capture 2 its whole command line; reports are compared by
  // index with the launches.
  auto lines = host_reports(std::regex("QbxMedia: pid (\\d+) command line: (.*)\n"), text);
  ASSERT_EQ(lines.size(), 2u) << text;
  auto records = host_reports(std::regex("QbxMedia: record ([0-9A-F]*)\n"), text);
  ASSERT_EQ(records.size(), 2u) << text;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(launches[i].identity);
    pid_t pid = std::stoi(lines[i][1]);
    // Dots in the install path are escaped so it matches literally. The socket number may be any,
    // but the folder must be the box's own under Users, and the flag must follow the visibility.
    EXPECT_TRUE(std::regex_match(lines[i][2],
                                 std::regex(std::regex_replace(own_, std::regex("[.]"), "\\.") +
                                            "/QbxMedia Socket=[0-9]+ Dir=" + own_ + "/Users/" +
                                            launches[i].identity + " " + launches[i].flag)))
        << lines[i][2];

    std::string hex = records[i][1];
    // Two hex digits per byte of the fixed-size handover record.
    ASSERT_EQ(hex.size(), 2 * net::handover::kRecordSize);
    net::handover::Bytes bytes{};
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
    auto record = net::handover::decode(bytes);
    EXPECT_EQ(record.address_family, net::handover::kFamilyInet);
    EXPECT_EQ(record.socket_type, net::handover::kTypeStream);
    EXPECT_EQ(record.protocol, IPPROTO_TCP);
    // The record names this host's own pid as its target.
    EXPECT_EQ(record.target_process, static_cast<std::uint32_t>(pid));

    // Nothing of ours reached the host but the channel: now it holds the box's socket and
    // the atom table it opened itself.
    int sockets = 0;
    std::string others;
    // Each entry of the host's fd folder links to what it holds. Sockets show as socket:[inode],
    // and anything besides /dev/null and the atom file is collected to be printed.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::string target = fs::read_symlink(e.path()).string();
      if (target.starts_with("socket:")) ++sockets;
      else if (target != "/dev/null" && target != (temp_.path() / "atoms").string()) others += target + " ";
    }
    // Exactly one socket means the host holds the handed box connection and no other socket, such
    // as the test's listener.
    EXPECT_EQ(sockets, 1);
    EXPECT_EQ(others, "");
  }

  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  ASSERT_EQ(handles.size(), 2u);
  auto log = messages(log_path_in(own_));
  // The five messages just before the first Added line are the table, printed with only the first
  // row in it.
  const std::vector<std::string> table_one = {
      "\n", "Process Array=============================================\n",
      "No  0: hProc=" + std::to_string(handles[0].process) + " IP=127.0.0.1 Mac=02-00-00-00-00-01\n",
      "==========================================================\n", "\n"};
  auto added = std::find_if(log.begin(), log.end(), [](const std::string& m) { return m.starts_with("CProcessHandler:LaunchProcess==> Added:02-00-00-00-00-01 "); });
  ASSERT_NE(added, log.end());
  // At least five messages must precede it, or the slice below would start before the log.
  ASSERT_GE(added - log.begin(), 5);
  EXPECT_EQ(std::vector<std::string>(added - 5, added), table_one);
  // The Added line names the same handle number that GetProcessHandles returns.
  EXPECT_TRUE(std::regex_match(*added, std::regex("CProcessHandler:LaunchProcess==> Added:02-00-00-00-00-01 " +
                                                  std::to_string(handles[0].process) + " Socket:[0-9]+ \n")));
  // The second row appears in some print of the table.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "No  1: hProc=" + std::to_string(handles[1].process) + " IP=127.0.0.1 Mac=02-00-00-00-00-02\n"),
            log.end());
}

TEST_F(ProcessHandlerTest, AReconnectingBoxEndsItsOldHost) {
  install_standin();
  ASSERT_EQ(handler_.Initialize(own_), 1);
  // Both launches use the same identity from different ports, so the second is a reconnect of the
  // same box.
  BoxConnection first = connect_box();
  ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 4001, "02-00-00-00-00-03", first.pc, false), 1);
  ASSERT_TRUE(box::rfb_handshake(first.box, kBoxTimeoutMs).ok());
  std::vector<HostHandle> old_handles;
  handler_.GetProcessHandles(old_handles);

  BoxConnection second = connect_box();
  ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 4002, "02-00-00-00-00-03", second.pc, false), 1);
  ASSERT_TRUE(box::rfb_handshake(second.box, kBoxTimeoutMs).ok());

  // The old connection is gone with its host.
  std::uint8_t byte;
  // A failed one-byte read shows the old box connection was closed along with its host.
  EXPECT_FALSE(first.box.read_exact({&byte, 1}, kBoxTimeoutMs).ok());
  std::string text;
  auto pids = host_reports(std::regex("QbxMedia: pid (\\d+) command"), text);
  ASSERT_EQ(pids.size(), 2u);
  // Only the old host ends; the new one keeps running.
  EXPECT_TRUE(testkit::wait_until([&] { return process_gone(std::stoi(pids[0][1])); }, 10s));
  EXPECT_FALSE(process_gone(std::stoi(pids[1][1])));

  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  ASSERT_EQ(handles.size(), 1u);
  // The row was replaced: its generation differs even though the identity is the same.
  EXPECT_NE(handles[0].generation, old_handles[0].generation);
  // The old handle stayed open for a watch that may still wait on it, so the new host's
  // handle has another number.
  EXPECT_NE(handles[0].process, old_handles[0].process);
  auto log = messages(log_path_in(own_));
  // The kill is logged with the old handle number, and the new row's Added line must come after
  // it.
  auto killed = std::find(log.begin(), log.end(),
                          "CProcessHandler:KillProcess==> Killed:" + std::to_string(old_handles[0].process) + " \n");
  ASSERT_NE(killed, log.end());
  auto added = std::find_if(killed, log.end(), [](const std::string& m) { return m.find("Added:02-00-00-00-00-03") != std::string::npos; });
  EXPECT_NE(added, log.end()) << "the new host is added after the old one is gone";
}

TEST_F(ProcessHandlerTest, AHostThatIgnoresTheRequestIsKilled) {
  // The script ignores TERM, so the old host ends within 10 s only if the handler goes beyond
  // asking.
  install_script(true);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  // Both connections are taken up front; the second is used for the reconnect.
  BoxConnection first = connect_box(), second = connect_box();
  ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 1, "02-00-00-00-00-04", first.pc, false), 1);
  auto pids = script_pids(1);
  ASSERT_EQ(pids.size(), 1u);
  // Let the script reach its trap before it is asked to end.
  ASSERT_TRUE(testkit::wait_until([&] { return read_file("/proc/" + std::to_string(pids[0]) + "/comm") == "sleep\n"; }, 10s));
  ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 2, "02-00-00-00-00-04", second.pc, false), 1);
  EXPECT_TRUE(testkit::wait_until([&] { return process_gone(pids[0]); }, 10s));
}

// A box that reconnects again and again while its hosts are still starting (they do not
// end when asked): each reconnect is taken at once until the box has its share of old
// hosts ending, then it is refused; another box still gets its host, and every old host
// is killed in the end.
TEST_F(ProcessHandlerTest, AReconnectStormIsRefusedBeforeItHoldsUpOtherBoxes) {
  install_script(true);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  std::vector<BoxConnection> storm;
  std::vector<pid_t> pids;
  std::chrono::steady_clock::duration launching{};
  // Adds up only the time spent inside LaunchProcess, leaving out the test's own waits for each
  // host.
  auto launch = [&](BoxConnection& c, std::uint16_t port, const char* identity) {
    const auto start = std::chrono::steady_clock::now();
    const int launched = handler_.LaunchProcess("127.0.0.1", port, identity, c.pc, false);
    launching += std::chrono::steady_clock::now() - start;
    return launched;
  };
  bool refused = false;
  // Hosts killed after their grace make room again, so a slow machine may need a few more.
  for (std::size_t i = 0; i < 4 * kMaxEndingPerBox && !refused; ++i) {
    storm.push_back(connect_box());
    // A result of 0 is the refusal the loop waits for; each attempt uses a new port but the same
    // identity.
    if (launch(storm.back(), static_cast<std::uint16_t>(7000 + i), "02-00-00-00-00-05") == 0) {
      refused = true;
      break;
    }
    // One more pid than before means this launch's host has started.
    pids = script_pids(pids.size() + 1);
    ASSERT_FALSE(pids.empty());
    // Each host reaches its trap before the next reconnect replaces it.
    ASSERT_TRUE(testkit::wait_until([&] { return read_file("/proc/" + std::to_string(pids.back()) + "/comm") == "sleep\n"; }, 10s));
    EXPECT_LE(alive(pids), kMaxEndingPerBox + 1) << "the row and the box's share ending";
  }
  ASSERT_TRUE(refused) << pids.size() << " hosts";
  std::uint8_t byte;
  EXPECT_FALSE(storm.back().box.read_exact({&byte, 1}, kBoxTimeoutMs).ok()) << "the refused connection is closed";

  // A box with another identity is still served after the storm.
  BoxConnection good = connect_box();
  ASSERT_EQ(launch(good, 7100, "02-00-00-00-00-06"), 1);
  // Ending each old host on the way would have cost its full grace (3 s) per reconnect.
  EXPECT_LT(launching, 8s);
  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  EXPECT_EQ(handles.size(), 1u) << "the storming box lost its row with the refused reconnect";
  // Every host of the storm ends in the end, though each ignores TERM.
  for (pid_t p : pids) EXPECT_TRUE(testkit::wait_until([&] { return process_gone(p); }, 10s)) << p;
  handler_.Release();
}

// Many boxes reconnecting faster than their hosts end: none has more than its share of
// hosts ending, and all of them together never leave more hosts than the table and the
// total of ending ones.
TEST_F(ProcessHandlerTest, HostsOfAStormOfBoxesStayBounded) {
  install_script(true);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  // One box per table row, each reconnecting over the rounds below.
  constexpr int kBoxes = static_cast<int>(kMaxProcesses);
  std::vector<BoxConnection> boxes;
  std::vector<pid_t> pids;
  std::vector<std::vector<pid_t>> per_box(kBoxes);
  int refused = 0;
  // round runs from 0 to kMaxEndingPerBox inclusive, so each box launches one more time than its
  // share; a share of 2 would give three launches per box.
  for (std::size_t round = 0; round <= kMaxEndingPerBox; ++round) {
    for (int b = 0; b < kBoxes; ++b) {
      char identity[32];
      // Identities differ per box by a two-digit hex index; e.g. box 10 ends in 0A.
      std::snprintf(identity, sizeof identity, "02-00-00-00-03-%02X", b);
      boxes.push_back(connect_box());
      if (handler_.LaunchProcess("127.0.0.1", static_cast<std::uint16_t>(8000 + b), identity, boxes.back().pc, false) == 0) {
        // A refused reconnect starts no host, so no pid is awaited for it.
        ++refused;
        continue;
      }
      pids = script_pids(pids.size() + 1);
      ASSERT_FALSE(pids.empty());
      ASSERT_TRUE(testkit::wait_until([&] { return read_file("/proc/" + std::to_string(pids.back()) + "/comm") == "sleep\n"; }, 10s));
      per_box[b].push_back(pids.back());
      // Per box: its current host plus at most its share of ending ones.
      ASSERT_LE(alive(per_box[b]), kMaxEndingPerBox + 1) << identity;
      // Overall: one host per row plus the global cap of ending hosts.
      ASSERT_LE(alive(pids), kMaxProcesses + kMaxEndingHosts);
    }
  }
  EXPECT_GT(refused, 0);
  handler_.Release();
  // Checked at once, with no wait: the test expects Release to leave every host ended and reaped.
  for (pid_t p : pids) EXPECT_TRUE(process_gone(p)) << p;
}

TEST_F(ProcessHandlerTest, TheTwentyFirstBoxIsClosedAtOnce) {
  install_script(false);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  std::vector<BoxConnection> boxes;
  // Twenty boxes, each with its own identity, fill the table.
  for (int i = 0; i < 20; ++i) {
    boxes.push_back(connect_box());
    char identity[32];
    std::snprintf(identity, sizeof identity, "02-00-00-00-01-%02X", i);
    ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", static_cast<std::uint16_t>(5000 + i), identity, boxes.back().pc, false), 1) << i;
  }
  // The log is saved so the refused launch can be shown to add nothing to it.
  auto before = messages(log_path_in(own_));
  BoxConnection last = connect_box();
  // The next launch returns 0, and its connection is closed at once.
  EXPECT_EQ(handler_.LaunchProcess("127.0.0.1", 6000, "02-00-00-00-02-00", last.pc, false), 0);
  std::uint8_t byte;
  EXPECT_FALSE(last.box.read_exact({&byte, 1}, kBoxTimeoutMs).ok());
  EXPECT_EQ(messages(log_path_in(own_)), before) << "nothing is logged";
  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  EXPECT_EQ(handles.size(), 20u);

  // Release ends them all.
  auto pids = script_pids(20);
  ASSERT_EQ(pids.size(), 20u);
  handler_.Release();
  for (pid_t p : pids) EXPECT_TRUE(process_gone(p)) << p;
}

TEST_F(ProcessHandlerTest, AFailedHandOverEndsTheHostItStarted) {
  install_script(false);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  int fds[2];
  // A pipe's read end is passed where a socket is expected; the write end is not needed.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);
  // No children before the launch, so any child afterwards would be the failed launch's host.
  ASSERT_TRUE(children().empty());
  // A descriptor that is no socket cannot be handed over.
  EXPECT_EQ(handler_.LaunchProcess("127.0.0.1", 1, "02-00-00-00-00-05", fds[0], false), 0);
  EXPECT_TRUE(children().empty()) << "the host was started, then ended and reaped";
  // F_GETFD failing shows the handler closed the descriptor it was given, even on failure.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the descriptor was closed";
  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  EXPECT_TRUE(handles.empty());
  auto log = messages(log_path_in(own_));
  // The logged error carries ENOTSOCK from the failed duplication.
  EXPECT_NE(std::find(log.begin(), log.end(), "WSADuplicateSocket failed err[" + std::to_string(ENOTSOCK) + "]\n"), log.end());
  // Opens the handler's named in-queue event from the test side to read its state; it stays
  // unsignalled because no row was added.
  auto in_queue = sys::NamedEvent::create(kEventProcessInQueue, true, false);
  ASSERT_TRUE(in_queue.ok());
  EXPECT_EQ(in_queue->wait(0), sys::WaitResult::Timeout);
}

TEST_F(ProcessHandlerTest, OnlyTheCurrentRowOfAHandleIsEnded) {
  install_script(false);
  ASSERT_EQ(handler_.Initialize(own_), 1);
  BoxConnection box = connect_box();
  ASSERT_EQ(handler_.LaunchProcess("127.0.0.1", 1, "02-00-00-00-00-06", box.pc, false), 1);
  std::vector<HostHandle> handles;
  handler_.GetProcessHandles(handles);
  ASSERT_EQ(handles.size(), 1u);
  // The same number from an earlier row must not end this one.
  EXPECT_EQ(handler_.KillProcess({handles[0].process, handles[0].generation + 1}), 0);
  // A number that is in no row fails as well, and is logged as unverified.
  EXPECT_EQ(handler_.KillProcess({handles[0].process + 100, handles[0].generation}), 0);
  auto log = messages(log_path_in(own_));
  EXPECT_EQ(log.back(), "CProcessHandler:KillProcess==> Failure! hProcess unverified:" +
                            std::to_string(handles[0].process + 100) + "\n");
  std::vector<HostHandle> still;
  handler_.GetProcessHandles(still);
  // Neither failed call removed the row.
  EXPECT_EQ(still.size(), 1u);

  // The in-queue event follows the table.
  auto in_queue = sys::NamedEvent::create(kEventProcessInQueue, true, false);
  ASSERT_TRUE(in_queue.ok());
  // The event is signalled while the table has a row; ending the only row clears it.
  EXPECT_EQ(in_queue->wait(0), sys::WaitResult::Signaled);
  EXPECT_EQ(handler_.KillProcess(handles[0]), 1);
  EXPECT_EQ(in_queue->wait(0), sys::WaitResult::Timeout);
}

TEST(ProcessHandlerStart, FindsTheHostBesideOrInQuorvale) {
  testkit::TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.str());
  ScopedEnv root("QBX_ROOT", (temp.path() / "root").string());
  // own sits two levels below x, and the fallback folder sits directly under x.
  const std::string x = temp.str() + "/x";
  const std::string own = x + "/a/b";
  fs::create_directories(own);
  fs::create_directories(x + "/Quorvale");
  auto host_at = [](const std::string& folder) { write_file(folder + "/QbxMedia", ""); };
  struct Case {
    const char* name;
    bool beside, in_quorvale;
    int result;
    std::string folder;
  } cases[] = {
      {"none", false, false, 0, ""},
      {"in Quorvale", false, true, 1, x + "/Quorvale"},
      {"beside wins", true, true, 1, own},
  };
  // Files written in one case stay for the next, so the order matters: the last case has both and
  // must pick the install's own folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.beside) host_at(own);
    if (c.in_quorvale) host_at(x + "/Quorvale");
    // A fresh log per case, so log.back() is this case's Initialize message.
    ASSERT_EQ(dbglog_init(log_path_in(own), Disposition::CreateAlways), 0);
    CProcessHandler handler;
    EXPECT_EQ(handler.Initialize(own), c.result);
    EXPECT_EQ(handler.HostFolder(), c.folder);
    auto log = messages(log_path_in(own));
    EXPECT_EQ(log.back(), c.result ? "CProcessHandler::Initialize==> Found Quorvale executable in " + c.folder + "/QbxMedia\n"
                                   : "CProcessHandler::Initialize==> Failure! Finding  Quorvale executable\n");
    dbglog_close();
  }
}

TEST(ProcessHandlerStart, LeftOverHostsOfThisInstallEndAtStart) {
  testkit::TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.str());
  ScopedEnv root("QBX_ROOT", (temp.path() / "root").string());
  const std::string own = temp.str() + "/prog", other = temp.str() + "/other";
  for (const auto& folder : {own, other}) {
    fs::create_directories(folder);
    // Both folders get a real sleep under the host's file name, so only their folders tell them
    // apart.
    fs::copy_file("/bin/sleep", folder + "/QbxMedia");
  }
  auto start = [](const std::string& folder) {
    sys::SpawnOptions o;
    o.program = folder + "/QbxMedia";
    o.args = {"60"};
    return sys::Process::spawn(o);
  };
  auto mine = start(own), theirs = start(other);
  ASSERT_TRUE(mine.ok() && theirs.ok());
  ASSERT_EQ(dbglog_init(log_path_in(own), Disposition::CreateAlways), 0);
  {
    CProcessHandler handler;
    // Initialize ends the leftover host from this install's folder with SIGKILL, reported here as
    // exit code 128 plus the signal number.
    ASSERT_EQ(handler.Initialize(own), 1);
    EXPECT_EQ(mine->wait(5000), sys::WaitResult::Signaled);
    EXPECT_EQ(mine->exit_code(), 128 + SIGKILL);
    EXPECT_EQ(theirs->wait(0), sys::WaitResult::Timeout) << "another install's host is not ours";
  }
  // The other install's host is left for the test to end.
  theirs->signal(SIGKILL);
  theirs->wait(5000);
  dbglog_close();
}

}  // namespace
}  // namespace qbx::startsvc
