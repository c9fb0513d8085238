#include "server/zelsms/smssrv_main.h"

#include <cstdio>

#include "platform/base/debug_log.h"
#include "platform/sys/named_event.h"
#include "server/core/dbglog.h"
#include "server/core/exedir.h"
#include "server/core/lifecycle.h"
#include "server/core/priority.h"
#include "server/core/settings.h"
#include "server/net/iftable.h"
#include "server/zelsms/services.h"

namespace zelsms {
namespace {

constexpr const char* kStopEvent = "/EVENT/ZelDgl/StopEvent";
constexpr const char* kLogName = "zelsmslog";
constexpr const char* kFirstLine = "Tarn Quorvale Streaming Media Server Started";

}  // namespace

void smssrv_main() {
  qbx::base::debug_output("Starting...ZelSMS::0816d");
  const std::string& exedir = sms_exedir();

  install_stop_signals();
  server_marker_add();

  dbglog_init(sms_statedir() + kLogName, Disposition::CreateAlways, kFirstLine);

  auto stop = qbx::sys::NamedEvent::create(kStopEvent);
  if (!stop) {
    qbx::base::trace("CreateEvent:err[%d]\n", stop.error().code);
    sms_terminate(-1);
  }

  if (sms_is_vista()) {
    qbx::base::debug_output("<*>");
    sms_raise_priority();
  } else {
    set_realtime_priority_class();  // a refusal is only traced
  }

  load_settings(exedir, hdsconf);

  if (build_iftable(g_iftable) != 2) {
    qbx::base::trace("No network interface configured\n");
    sms_terminate(-1);
  }
  // Without any IPv4 address there is nothing to serve; the process stays, idle.
  if (!list_ipv4_addresses(g_iftable).empty()) {
    start_services();
  }

  stop->wait(qbx::sys::kInfinite);
  sms_terminate(0);
}

}  // namespace zelsms
