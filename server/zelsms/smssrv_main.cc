/*
 * Runs start-up in a fixed order: stop signals and the server marker, the log in the state folder,
 * the named stop event, priority, settings, then the interface table. Service threads start only
 * when some IPv4 address exists. Otherwise the process stays idle. The main thread then blocks on
 * the stop event and ends through sms_terminate(0). A failure to create the stop event or build
 * the interface table ends it with sms_terminate(-1).
 */
#include "server/zelsms/smssrv_main.h"

#include <cstdio>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/sys/named_event.h"
#include "server/core/dbglog.h"
#include "server/core/exedir.h"
#include "server/core/lifecycle.h"
#include "server/core/priority.h"
#include "server/core/settings.h"
#include "server/net/iftable.h"
#include "server/stream/sms_exit.h"
#include "server/zelsms/services.h"

namespace zelsms {
namespace {

constexpr const char* kStopEvent = "/EVENT/ZelDgl/StopEvent";
constexpr const char* kLogName = "zelsmslog";
constexpr const char* kFirstLine = "Tarn Quorvale Streaming Media Server Started";

// What the person who started zelsms needs to know: the interfaces it serves boxes on,
// and where it writes what it does.
void tell_console(const std::string& log, bool serving) {
  // Joins "name a.b.c.d" for every non-zero address of every Ethernet adapter with ", ". The four
  // bytes are printed in their memory order.
  std::string served;
  for (const auto& e : g_iftable.entries) {
    if (e.adapter.type != qbx::net::kAdapterTypeEthernet) continue;
    for (const auto& row : e.addresses) {
      if (row.addr == 0) continue;
      const auto* a = reinterpret_cast<const unsigned char*>(&row.addr);
      char text[80];
      std::snprintf(text, sizeof text, "%s%s %u.%u.%u.%u", served.empty() ? "" : ", ", e.adapter.name.c_str(), a[0],
                    a[1], a[2], a[3]);
      served += text;
    }
  }
  if (serving) {
    std::fprintf(stderr, "zelsms: serving boxes on %s\n", served.c_str());
  } else {
    std::fprintf(stderr, "zelsms: no Ethernet interface with an IPv4 address: serving nothing\n");
  }
  std::fprintf(stderr, "zelsms: log %s\n", log.c_str());
}

}  // namespace

void smssrv_main() {
  qbx::base::debug_output("Starting...ZelSMS::0816d");
  const std::string& exedir = sms_exedir();

  // The stop handler is installed before the marker is added. A stop signal arriving from here on
  // therefore already goes to sms_keep_resume_points.
  install_stop_signals(&sms_keep_resume_points);
  server_marker_add();

  // The log lives in the state folder under kLogName and is created afresh with kFirstLine.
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

  // Any result of build_iftable other than 2 ends the process with -1.
  if (build_iftable(g_iftable) != 2) {
    qbx::base::trace("No network interface configured\n");
    std::fprintf(stderr, "zelsms: no network interface configured\n");
    sms_terminate(-1);
  }
  // Without any IPv4 address there is nothing to serve; the process stays, idle.
  const bool serving = !list_ipv4_addresses(g_iftable).empty();
  tell_console(sms_statedir() + kLogName, serving);
  if (serving) {
    start_services();
  }

  // Waits with no time limit; once the event is set, the process ends with code 0.
  stop->wait(qbx::sys::kInfinite);
  sms_terminate(0);
}

}  // namespace zelsms
