// QbxStart as a console program: its start and stop, and its failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "startsvc/tests/broker_fixture.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kUiPort = 5906;

// Skips the test with the fixture's reason when it cannot get the UI port.
#define SKIP_UNLESS_READY(broker) \
  if ((broker).skip_reason()) GTEST_SKIP() << *(broker).skip_reason()

TEST(QbxStartConsole, StartsInOrderAndStopsOnAKey) {
  Broker broker;
  SKIP_UNLESS_READY(broker);
  BrokerOptions options;
  options.args = {"/VISIBLE", "extra"};
  broker.start(options);
  // On failure, prints the program's standard error.
  ASSERT_TRUE(testkit::wait_for_port(broker.pid(), true, kUiPort, 15s)) << broker.program().err();
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Launched\n"));
  // One keystroke on the stdin pipe is the console-mode stop.
  broker.type("q\n");
  auto code = broker.program().wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "a key stops it";
  EXPECT_EQ(*code, 0);

  // Paths are joined to log names with no separator added, as the expected "Move" messages spell
  // them.
  const std::string prog = broker.folder().dir();
  std::string root;
  // root stays empty when the folder's environment has no QBX_ROOT.
  for (const auto& [key, value] : broker.folder().environment()) {
    if (key == "QBX_ROOT") root = value;
  }
  const std::string data = root + "/Users/Public/Tranwick Quorvale";
  auto log = broker.log();
  // Each entry is a regex matched against a whole message. "Description:.*" allows any Winsock
  // text, and entries without a trailing "\n", such as "VISTA DOC path not found", only match
  // messages that have none.
  EXPECT_EQ(in_order(log, {"Main==> Start: Parameters:/VISIBLE extra \n",
                           "Main==> Running in console mode since StartServiceCtrlDispatcher failed\n",
                           "Main==> Note that to Stop Press any keyboard key\n",
                           "ServiceMain==> Start\n",
                           "CQbxStart::Enter\n",
                           "CQbxStart::CQbxStart==> Winsock version info: Version:2 wHighVersion:2 "
                           "Description:.* SystemStatus:.*\n",
                           "DOC path=" + data,
                           "VISTA DOC path not found",
                           "Move " + prog + "Users ==> " + data,
                           "Move " + prog + "Image ==> " + data,
                           "CProcessHandler::Initialize==> Found Quorvale executable in " + prog + "QbxMedia\n",
                           "CQbxStart::ThreadServer==> Listening at Port 5906\n",
                           "ServiceMain==> Finish\n",
                           "Main==> Finish\n"}),
            "");
  // A separate check each, because these threads' messages are ordered only against the finish
  // lines, not against the main start-up list.
  EXPECT_EQ(in_order(log, {"CQbxStart::ThreadProcess==> Launched\n", "CQbxStart::ThreadProcess==> Exited\n",
                           "ServiceMain==> Finish\n"}),
            "");
  EXPECT_EQ(in_order(log, {"CQbxStart::ThreadServer==> Exited\n", "ServiceMain==> Finish\n"}), "");
  // Nothing may be logged after the main finish.
  EXPECT_EQ(log.back(), "Main==> Finish\n");
  // The optional "\n" is needed because "." matches no newline, while most messages end with one.
  EXPECT_EQ(count_matching(log, ".*Failure.*\n?"), 0);
  // Standard error carries the same lines.
  EXPECT_NE(broker.program().err().find("Main==> Finish\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(data + "/Users/Default/Temp"));
  // The one image tree, with the overlay's pictures the engine reads from it.
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/Image/English/StarterBar.png"));
  // A lower-case image folder beside the program would be a second tree.
  EXPECT_FALSE(std::filesystem::exists(prog + "image")) << "one tree, not two";
}

TEST(QbxStartConsole, EndOfInputIsNoKeyButTermStopsCleanly) {
  Broker broker;
  SKIP_UNLESS_READY(broker);
  BrokerOptions options;
  // No pipe: the program's standard input is never a key source.
  options.stdin_pipe = false;
  broker.start(options);
  ASSERT_TRUE(testkit::wait_for_port(broker.pid(), true, kUiPort, 60s)) << broker.program().err();
  // Fully started, so that the stop below meets a running service, not one still starting.
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Launched\n"));
  // wait_exit returns no value while the program still runs after 300 ms.
  EXPECT_FALSE(broker.program().wait_exit(300ms).has_value()) << "end of input stops nothing";
  // With no key available, SIGTERM is the only stop, and it must still end with code 0.
  broker.program().kill(SIGTERM);
  auto code = broker.program().wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(in_order(broker.log(), {"CQbxStart::ThreadServer==> Exited\n", "ServiceMain==> Finish\n", "Main==> Finish\n"}), "");
}

TEST(QbxStartConsole, WithoutTheHostProgramNothingListens) {
  Broker broker;
  SKIP_UNLESS_READY(broker);
  // Removes the QbxMedia copy the Broker constructor made, so initialization must fail.
  std::filesystem::remove(broker.folder().path("QbxMedia"));
  broker.start();
  auto code = broker.program().wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "it stops at once";
  EXPECT_EQ(*code, 0);
  auto log = broker.log();
  // The double space in "Finding  Quorvale" is matched as logged.
  EXPECT_EQ(in_order(log, {"ServiceMain==> Start\n",
                           "CProcessHandler::Initialize==> Failure! Finding  Quorvale executable\n",
                           "CQbxStart::Initialize==> Failure! m_oProcessHandler could not be initialized!\n",
                           "ServiceMain==> Failure! oQbxStart.Initialize\n", "ServiceMain==> Finish\n",
                           "Main==> Finish\n"}),
            "");
  // No ThreadServer or ThreadProcess messages prove that the failure came before either thread
  // started.
  EXPECT_EQ(count_matching(log, "CQbxStart::ThreadServer.*\n?"), 0) << "nothing listened";
  EXPECT_EQ(count_matching(log, "CQbxStart::ThreadProcess.*\n?"), 0);
}

TEST(QbxStartConsole, ATakenPortStopsOnlyTheAcceptThread) {
  Broker broker;
  SKIP_UNLESS_READY(broker);
  // Binds and listens on the UI port inside the broker's namespace before the broker starts. The
  // socket outlives the helper thread. Returns the descriptor, or -1 when bind or listen fails.
  int taken = broker.in_broker_netns([] {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kUiPort);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 1) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  });
  ASSERT_GE(taken, 0);
  broker.start();
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadServer==> Exited\n")) << broker.program().err();
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Launched\n"));
  EXPECT_FALSE(broker.program().wait_exit(300ms).has_value()) << "the process stays up";
  // The bind failure must leave the broker holding no socket.
  EXPECT_EQ(testkit::socket_count(broker.pid()), 0) << "it holds no socket";
  EXPECT_EQ(in_order(broker.log(), {"CUtilityTcp::TcpListen==> Failure! bind\n",
                                    "CQbxStart::ThreadServer==> Failure! listening at Port 5906\n",
                                    "CQbxStart::ThreadServer==> Exited\n"}),
            "");
  // A key followed by end of input still stops the program once only the accept thread has ended.
  broker.type("x");
  broker.close_input();
  auto code = broker.program().wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(broker.log().back(), "Main==> Finish\n");
  ::close(taken);
}

}  // namespace
}  // namespace qbx::startsvc::testing
