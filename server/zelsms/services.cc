/*
 * Starts the long-running service threads, each on its own ThreadRecord. Each start_* helper ends
 * the process through sms_terminate(-1) when th_create fails. The streaming server takes its
 * arguments as a global argv block filled from hdsconf. Because the block is global, the pointers
 * handed to its thread stay valid after start_ssrv returns.
 */
#include "server/zelsms/services.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "platform/base/debug_log.h"
#include "server/core/lifecycle.h"
#include "server/core/settings.h"
#include "server/core/threads.h"
#include "server/console/rconsole.h"
#include "server/regsvc/regsvc.h"
#include "server/stream/services.h"
#include "server/stream/sshtp_server.h"
#include "server/tftp/netloader.h"
#include "server/core/exedir.h"

namespace zelsms {
namespace {

ThreadRecord g_netloader_thread;
ThreadRecord g_ssrv_thread;
ThreadRecord g_regsvc_thread;
ThreadRecord g_rconsole_thread;

// The streaming server's argument vector: "sshtp", address, port, root folder.
struct SsrvArgs {
  char name[6] = "sshtp";
  char addr[32] = "";
  // port has room for five digits and the terminating zero, and root for 259 characters. snprintf
  // cuts longer text at those sizes.
  char port[6] = "";
  char root[260] = "";
  char* argv[4] = {name, addr, port, root};
};
SsrvArgs g_ssrv_args;

void* thread_sshtp(void* arg) {
  auto* a = static_cast<SsrvArgs*>(arg);
  sshtp(4, a->argv);
  return nullptr;
}

void start_netloader() {
  if (!th_create(g_netloader_thread, tftp::thread_netloader, nullptr)) {
    qbx::base::trace("start_netloader:th_create::failed\n");
    sms_terminate(-1);
  }
}

void start_ssrv() {
  // An SSRV_IP of 0 leaves addr as the empty string. Any other value is written in dotted form by
  // inet_ntop.
  if (hdsconf.SSRV_IP != 0) {
    in_addr in{};
    in.s_addr = hdsconf.SSRV_IP;
    inet_ntop(AF_INET, &in, g_ssrv_args.addr, sizeof g_ssrv_args.addr);
  }
  std::snprintf(g_ssrv_args.port, sizeof g_ssrv_args.port, "%d", hdsconf.SSRV_PORT);
  // The argv root falls back to the program folder when SSRV_ROOT is empty. set_stream_root below
  // still gets the empty value.
  const std::string& root = hdsconf.SSRV_ROOT.empty() ? sms_exedir() : hdsconf.SSRV_ROOT;
  std::snprintf(g_ssrv_args.root, sizeof g_ssrv_args.root, "%s", root.c_str());
  // Only an explicit root limits what a box may open.
  set_stream_root(hdsconf.SSRV_ROOT);
  if (!th_create(g_ssrv_thread, thread_sshtp, &g_ssrv_args)) {
    qbx::base::trace("start_ssrv:th_create::failed\n");
    sms_terminate(-1);
  }
}

void start_regsvc() {
  if (!th_create(g_regsvc_thread, Regsvc, nullptr)) {
    qbx::base::trace("start_regsvc:th_create::failed\n");
    sms_terminate(-1);
  }
}

void start_rconsole() {
  if (!th_create(g_rconsole_thread, rconsole_main, nullptr)) {
    qbx::base::trace("start_rconsole:th_create::failed\n");
    sms_terminate(-1);
  }
}

}  // namespace

void start_services() {
  // TFTP listener, streaming server, registration and ID service, then the remote
  // console when CONS is set.
  start_netloader();
  start_ssrv();
  start_regsvc();
  // The remote console starts only when CONS is exactly 1.
  if (hdsconf.CONS == 1) start_rconsole();
}

}  // namespace zelsms
