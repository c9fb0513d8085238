// The control handler, driven directly: the hook through which tests deliver every
// control and power event, as the service manager or logind would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startsvc/core/log.h"
#include "startsvc/core/tests/log_messages.h"
#include "startsvc/service/service_main.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;
using testkit::read_file;

std::vector<std::string> messages(const std::string& log) { return test::log_messages(log); }

// One row per control: the expected return (0 kNoError or 120 kErrorCallNotImplemented), the log
// lines in order, and whether terminate ends up set.
struct ControlCase {
  const char* name;
  std::uint32_t control;
  std::uint32_t event_type;
  std::uint32_t result;
  std::vector<std::string> lines;
  bool stops;
};

const std::string kPower = "ServiceCtrlHandler:Received SERVICE_CONTROL_POWEREVENT\n";
const std::string kStop = "ServiceCtrlHandler:Received SERVICE_CONTROL_STOP\n";
const std::string kUnknown = "ServiceCtrlHandler:Received unknown service control\n";

TEST(ServiceControlHandler, EveryControlAndPowerEvent) {
  // Power events use the raw control 13, kControlPowerEvent; event type 5 has no case in the
  // handler and so reaches the unknown branch.
  const ControlCase cases[] = {
      {"stop", scm::kControlStop, 0, 0, {kStop}, true},
      {"shutdown", scm::kControlShutdown, 0, 0, {"ServiceCtrlHandler:Received SERVICE_CONTROL_SHUTDOWN\n", kStop}, true},
      {"interrogate", scm::kControlInterrogate, 0, 120, {kUnknown}, false},
      {"query suspend", 13, 0, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMQUERYSUSPEND\n"}, false},
      {"query suspend failed", 13, 2, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMQUERYSUSPENDFAILED\n"}, false},
      {"suspend", 13, 4, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMSUSPEND\n"}, false},
      {"resume critical", 13, 6, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMRESUMECRITICAL\n"}, false},
      {"resume suspend", 13, 7, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMRESUMESUSPEND\n"}, false},
      {"battery low", 13, 9, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMBATTERYLOW\n"}, false},
      {"power status", 13, 10, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMPOWERSTATUSCHANGE\n"}, false},
      {"oem event", 13, 11, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMOEMEVENT\n"}, false},
      {"resume automatic", 13, 18, 0, {kPower, "ServiceCtrlHandler:Received PBT_APMRESUMEAUTOMATIC\n"}, false},
      {"unknown power event", 13, 5, 120, {kPower, "ServiceCtrlHandler: unknown powerevent type\n", kUnknown}, false},
  };
  testkit::TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.str());
  ScopedEnv debug("QBX_DEBUG_LOG", (temp.path() / "debug.log").string());
  ServiceGlobals& g = service_globals();
  g.service_mode = false;  // no service manager: status reports go nowhere
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated for every row, so each row sees only its own log lines.
    ASSERT_EQ(dbglog_init(log_path_in(temp.str()), Disposition::CreateAlways), 0);
    // A fresh, unset event each round, because a stop row leaves its event set.
    g.terminate.emplace(sys::Event::pollable().value());
    // Every row starts from running with zero check point and hint, so a row that changes nothing
    // can be told apart.
    g.status.current_state = scm::kRunning;
    g.status.check_point = 0;
    g.status.wait_hint = 0;

    EXPECT_EQ(ServiceCtrlHandler(c.control, c.event_type, nullptr, nullptr), c.result);
    EXPECT_EQ(messages(log_path_in(temp.str())), c.lines);
    EXPECT_EQ(g.terminate->IsSet(), c.stops);
    if (c.stops) {
      EXPECT_EQ(g.status.current_state, scm::kStopPending);
      // Check point 1 and hint 5000 are the values the handler's stop branch records.
      EXPECT_EQ(g.status.check_point, 1u);
      EXPECT_EQ(g.status.wait_hint, 5000u);
    } else {
      EXPECT_EQ(g.status.current_state, scm::kRunning) << "nothing else changes";
    }
    dbglog_close();
  }
  // Leaves no terminate event behind, as before ServiceMain creates one.
  g.terminate.reset();
}

}  // namespace
}  // namespace qbx::startsvc
