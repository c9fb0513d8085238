// QbxStart as systemd starts it: state reports through $NOTIFY_SOCKET, stop by SIGTERM,
// sleep and shutdown news from logind on the system bus (here a private bus of the test).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "startsvc/tests/broker_fixture.h"
#include "testkit/notify_socket.h"
#include "testkit/private_bus.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;

// Skips the test with the fixture's reason when it cannot get the UI port.
#define SKIP_UNLESS_READY(broker) \
  if ((broker).skip_reason()) GTEST_SKIP() << *(broker).skip_reason()

using testkit::NotifySocket;

TEST(QbxStartService, ReportsItsStatesAndStopsOnTerm) {
  Broker broker;
  SKIP_UNLESS_READY(broker);
  NotifySocket notify(broker.folder().work() / "notify");
  BrokerOptions options;
  options.env = {{"NOTIFY_SOCKET", notify.path()}};
  options.stdin_pipe = false;
  broker.start(options);
  // wait_for returns everything received so far, so the checks below can look for other states in
  // it.
  std::string seen = notify.wait_for("READY=1");
  ASSERT_NE(seen.find("READY=1"), std::string::npos) << seen << broker.program().err();
  // Both must be present for this to pass: a missing STATUS gives npos, which is never less than a
  // found READY position.
  EXPECT_LT(seen.find("STATUS=Starting"), seen.find("READY=1"));
  ASSERT_TRUE(broker.wait_log("CQbxStart::ThreadProcess==> Launched\n"));

  // SIGTERM must produce STOPPING=1 before the exit.
  broker.program().kill(SIGTERM);
  seen = notify.wait_for("STOPPING=1");
  EXPECT_NE(seen.find("STOPPING=1"), std::string::npos) << seen;
  auto code = broker.program().wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  auto log = broker.log();
  // With NOTIFY_SOCKET set, the log must never report console mode.
  EXPECT_EQ(count_matching(log, ".*console mode.*\n?"), 0);
  // "Parameters:" with nothing after it, since no arguments are given.
  EXPECT_EQ(in_order(log, {"Main==> Start: Parameters:\n", "ServiceMain==> Start\n",
                           "CQbxStart::ThreadServer==> Listening at Port 5906\n",
                           "ServiceCtrlHandler:Received SERVICE_CONTROL_STOP\n", "CQbxStart::ThreadServer==> Exited\n",
                           "ServiceMain==> Finish\n", "Main==> Finish\n"}),
            "");
  EXPECT_EQ(count_matching(log, ".*Failure.*\n?"), 0);
}

// A private bus standing in for the system bus, and a connection on it that can speak
// for logind.
class SystemBus {
 public:
  // The private bus daemon is started in folder and lives as long as this object.
  explicit SystemBus(const std::filesystem::path& folder) : daemon_(folder) {}
  ~SystemBus() {
    // Closes only the connections that connect() managed to open.
    if (logind_) sd_bus_flush_close_unref(logind_);
    if (stranger_) sd_bus_flush_close_unref(stranger_);
  }
  const std::string& address() const { return daemon_.address(); }
  // Opens two client connections and claims logind's well-known name on the first only. The second
  // has no name, so its signals come from a different sender.
  bool connect() {
    logind_ = open();
    stranger_ = open();
    return logind_ && stranger_ && sd_bus_request_name(logind_, "org.freedesktop.login1", 0) >= 0;
  }
  // From logind itself, or from someone else pretending.
  void emit(const char* member, bool value, bool as_logind = true) {
    // Emits a boolean signal on logind's path and interface, then flushes so that it has left
    // before the test starts waiting.
    sd_bus* bus = as_logind ? logind_ : stranger_;
    EXPECT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", member, "b",
                                 static_cast<int>(value)),
              0);
    sd_bus_flush(bus);
  }

 private:
  // Returns null when the connection cannot be created or started. A half-made bus object is
  // released.
  sd_bus* open() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address().c_str());
    // Marks the connection as a bus client, so the start performs the bus handshake and the
    // connection gets a unique name.
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
    return bus;
  }

  testkit::PrivateBus daemon_;
  sd_bus* logind_ = nullptr;
  sd_bus* stranger_ = nullptr;
};

TEST(QbxStartService, PowerEventsAndShutdownComeFromLogind) {
  // Checked before the Broker is built, so a skipped test takes no port lock.
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
  Broker broker;
  SKIP_UNLESS_READY(broker);
  SystemBus bus(broker.folder().work());
  ASSERT_TRUE(bus.connect()) << "private bus " << bus.address();
  NotifySocket notify(broker.folder().work() / "notify");
  BrokerOptions options;
  // DBUS_SYSTEM_BUS_ADDRESS points the broker at the private bus instead of the real system bus.
  options.env = {{"NOTIFY_SOCKET", notify.path()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
  options.stdin_pipe = false;
  broker.start(options);
  // The broker watches logind before it reports itself ready.
  ASSERT_NE(notify.wait_for("READY=1").find("READY=1"), std::string::npos) << broker.program().err();

  const std::string suspend = "ServiceCtrlHandler:Received PBT_APMSUSPEND\n";
  bus.emit("PrepareForSleep", true, false);  // not from logind: ignored
  bus.emit("PrepareForSleep", true);
  ASSERT_TRUE(broker.wait_log(suspend));
  bus.emit("PrepareForSleep", false);
  ASSERT_TRUE(broker.wait_log("ServiceCtrlHandler:Received PBT_APMRESUMEAUTOMATIC\n"));
  auto log = broker.log();
  EXPECT_EQ(count_matching(log, suspend), 1);
  // Two power events: one for the suspend and one for the resume.
  EXPECT_EQ(count_matching(log, "ServiceCtrlHandler:Received SERVICE_CONTROL_POWEREVENT\n"), 2);
  EXPECT_EQ(in_order(log, {"ServiceCtrlHandler:Received SERVICE_CONTROL_POWEREVENT\n", suspend,
                           "ServiceCtrlHandler:Received SERVICE_CONTROL_POWEREVENT\n",
                           "ServiceCtrlHandler:Received PBT_APMRESUMEAUTOMATIC\n"}),
            "");
  EXPECT_TRUE(broker.program().running()) << "power events stop nothing";

  // A shutdown is expected to be logged as SHUTDOWN followed by STOP, and the program must exit
  // with code 0.
  bus.emit("PrepareForShutdown", true);
  auto code = broker.program().wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "a shutdown stops the service";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(in_order(broker.log(), {"ServiceCtrlHandler:Received SERVICE_CONTROL_SHUTDOWN\n",
                                    "ServiceCtrlHandler:Received SERVICE_CONTROL_STOP\n", "ServiceMain==> Finish\n"}),
            "");
}

}  // namespace
}  // namespace qbx::startsvc::testing
