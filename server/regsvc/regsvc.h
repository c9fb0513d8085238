#pragma once
// The registration, ID and name-image services: one thread answering the three UDP
// requests a box makes to find this PC.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/result.h"
#include "platform/sys/unique_fd.h"
#include "server/core/settings.h"
#include "server/net/assign.h"
#include "server/net/iftable.h"
#include "server/regsvc/probe_queue.h"

namespace zelsms {

// Thread routine: creates the sockets (a socket that cannot be made ends the process
// with -1), then serves for ever. The argument is not used.
void* Regsvc(void* unused);

// What the services read: the settings, the interface table, and the folder of the
// name-image files (qbx_server.txt, qbx_server.bmp).
struct RegsvcContext {
  const HdsConf* conf = &hdsconf;
  IfTable* table = &g_iftable;
  std::string folder = ".";
  // How long a neighbour entry made for a box that has not registered is kept (ms).
  std::uint32_t hold_ms = kGivenHoldMs;
};

// Each receives one request on the socket and answers it; a request that is incomplete
// after 2 seconds, malformed or refused gets no answer.
void svc_sreg(int sock, const RegsvcContext& ctx = {});
// Name-image requests on the ports 16891 and 16892, ID requests on every other port.
void svc_tarnid(int sock, const RegsvcContext& ctx = {});
void svc_computer_name(int sock, const RegsvcContext& ctx = {});

// The sockets of the service and its loop; Regsvc runs one for ever, tests stop theirs.
class RegService {
 public:
  // Refused when a socket cannot be made.
  static qbx::Result<std::unique_ptr<RegService>> open(RegsvcContext ctx);
  ~RegService();
  RegService(const RegService&) = delete;
  RegService& operator=(const RegService&) = delete;

  // Serves until stop().
  void serve();
  // Wakes serve() and makes it return; from any thread.
  void stop();
  // Local ports of the sockets, in creation order (for tests and traces).
  std::vector<std::uint16_t> ports() const;

 private:
  struct Socket {
    int fd = 0;
    bool registration = false;
  };
  // Sockets of one address, in serving order: the registration socket first.
  struct Group {
    int registration = -1;  // index into sockets_
    std::vector<int> ids;
  };

  explicit RegService(RegsvcContext ctx) : ctx_(std::move(ctx)) {}
  bool add(std::uint32_t addr, std::uint16_t port, bool registration, Group& group);
  // An ID or name-image request: answered here unless the network must be probed for it,
  // which the probing thread does.
  void serve_id(int sock);
  // The probing thread: probes the queued requests, and deletes the neighbour entries
  // whose hold has ended. Started when first needed; false when it cannot be.
  bool start_prober();
  void probe_loop();

  RegsvcContext ctx_;
  std::vector<Socket> sockets_;  // creation order
  std::vector<Group> groups_;
  qbx::sys::UniqueFd wake_;
  std::atomic<bool> stopping_{false};

  std::mutex probe_mu_;
  std::condition_variable probe_cv_;
  ProbeQueue probes_;
  bool entry_made_ = false;  // by the service thread: its hold is to be kept
  std::thread prober_;
};

}  // namespace zelsms
