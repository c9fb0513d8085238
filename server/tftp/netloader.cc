#include "server/tftp/netloader.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/base/debug_log.h"
#include "platform/sys/unique_fd.h"
#include "server/core/exedir.h"
#include "server/core/lifecycle.h"
#include "server/core/open_within.h"
#include "server/core/settings.h"
#include "server/core/threads.h"
#include "server/net/socklib.h"
#include "server/tftp/tftp_packet.h"
#include "server/tftp/tftp_request.h"
#include "server/tftp/virtual_files.h"

namespace zelsms::tftp {
namespace {

using qbx::base::trace;
using qbx::sys::UniqueFd;

// What a request's name leads to: an ERROR code, or the bytes to send.
struct Opened {
  int error = 0;
  std::unique_ptr<BlockSource> source;
};

Opened fail(int code) { return Opened{code, nullptr}; }

// Only a regular file whose resolved place lies inside the folder: a link out of it is
// refused as an absolute name outside it is, and so is anything in the boxes' work folders.
Opened open_file(const std::string& path, const std::string& folder) {
  std::string root = canonical_folder(folder);
  if (root.empty()) return fail(kErrNotFound);
  int fd = open_regular_within(path, root);
  if (fd == -EACCES) return fail(kErrAccess);
  if (fd == -EINVAL || fd == -ENOENT || fd == -ENOTDIR) return fail(kErrNotFound);
  if (fd < 0) return fail(kErrFileSystem - fd);
  UniqueFd file(fd);
  char resolved[PATH_MAX];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), resolved, sizeof resolved - 1);
  if (n <= 0 || in_work_folders(std::string_view(resolved, static_cast<std::size_t>(n)), root))
    return fail(kErrAccess);
  return Opened{0, std::make_unique<FileSource>(std::move(file))};
}

// Checks the name in order and opens what it stands for.
Opened open_request(const TftpRequest& r, const NetloaderConfig& c) {
  // Nothing on the network may replace the boot image, the settings or the console
  // program, so no write request is served at all.
  if (r.opcode == kOpWrq) return fail(kErrAccess);
  if (int err = name_access(r.name, c.folder)) return fail(err);

  // Made in memory for this request; a name that cannot be made is looked up as a file.
  std::vector<std::uint8_t> bytes;
  switch (virtual_kind(r.name)) {
    case VirtualKind::kVersion:
      if (VersionBinFromDongleBin(c.folder, r.name, &bytes)) {
        return Opened{0, std::make_unique<MemorySource>(std::move(bytes))};
      }
      break;
    case VirtualKind::kNameImage:
      if (ComputerName2File(r.name, c.name_folder, &bytes)) {
        return Opened{0, std::make_unique<MemorySource>(std::move(bytes))};
      }
      break;
    case VirtualKind::kNone:
      break;
  }

  bool absolute = !r.name.empty() && r.name.front() == '/';
  auto path = join_path(absolute ? std::string_view{} : std::string_view{c.folder}, r.name);
  if (!path) return fail(kErrNotFound);
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    if (!absolute || errno == ENOENT || errno == ENOTDIR) return fail(kErrNotFound);
    return fail(kErrAccess);
  }
  if (!S_ISREG(st.st_mode)) return fail(kErrNotFound);
  return open_file(*path, c.folder);
}

// Transfer threads running now, in all and by source address. Transfer threads are
// detached and may still end after exit() has run the static destructors, so the table
// is never destroyed.
std::mutex g_transfers_mu;
int g_transfers = 0;

std::map<std::uint32_t, int>& transfers_by_source() {
  static auto* table = new std::map<std::uint32_t, int>;
  return *table;
}

bool transfer_take(std::uint32_t source) {
  std::lock_guard<std::mutex> lock(g_transfers_mu);
  auto& by_source = transfers_by_source();
  int& mine = by_source[source];
  if (g_transfers >= kMaxTransfers || mine >= kMaxTransfersPerSource) {
    if (mine == 0) by_source.erase(source);
    return false;
  }
  ++mine;
  ++g_transfers;
  return true;
}

void transfer_give(std::uint32_t source) {
  std::lock_guard<std::mutex> lock(g_transfers_mu);
  --g_transfers;
  auto& by_source = transfers_by_source();
  auto it = by_source.find(source);
  if (it != by_source.end() && --it->second <= 0) by_source.erase(it);
}

// A request refused for want of room hears so, rather than waiting for nothing.
void refuse_busy(int listener, const sockaddr_in& box) {
  auto p = error_packet(kErrUndefined);
  ::sendto(listener, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&box),
           sizeof box);
}

[[noreturn]] void listen_forever(const NetloaderConfig& config) {
  std::vector<pollfd> fds;
  for (std::size_t i = 0; i < config.ports.size() && i < kMaxListenPorts && config.ports[i] != 0; ++i) {
    int fd = udpsock(0, config.ports[i]);
    if (fd == 0) {
      trace("thread_netloader:udpsock::failed[%u]\n", config.ports[i]);
      sms_terminate(-1);
    }
    fds.push_back(pollfd{fd, POLLIN, 0});
  }
  std::vector<std::uint8_t> buf(kMaxDatagram);
  for (;;) {
    int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t n = ::recvfrom(p.fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      // Errors, empty datagrams and datagrams larger than a request can be are skipped.
      if (n <= 0 || static_cast<std::size_t>(n) > buf.size() || from.sin_family != AF_INET) continue;
      if (!transfer_take(from.sin_addr.s_addr)) {
        trace("thread_netloader:busy, request refused\n");
        refuse_busy(p.fd, from);
        continue;
      }
      auto* record = new (std::nothrow) TransferRecord();
      if (!record) {
        trace("thread_netloader:no memory\n");
        sms_terminate(-1);
      }
      std::memcpy(record->request, buf.data(), static_cast<std::size_t>(n));
      record->request_len = static_cast<std::size_t>(n);
      record->box = from;
      record->config = &config;
      // The record belongs to the new thread from here on; its own ThreadRecord would be
      // written after the thread may already have released it.
      ThreadRecord thread;
      if (!th_create(thread, thread_netloader_req, record)) {
        transfer_give(from.sin_addr.s_addr);
        delete record;
      }
    }
  }
}

}  // namespace

void serve_request(std::span<const std::uint8_t> request, const sockaddr_in& box, const NetloaderConfig& config,
                   TransferBuffers& buffers) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    trace("thread_netloader_req:socket::err[%d]\n", errno);
    return;
  }
  if (!set_transfer_timeouts(sock.get(), config.timings)) return;
  int one = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&box), sizeof box) != 0) {
    trace("thread_netloader_req:bind/connect::err[%d]\n", errno);
    return;
  }

  auto req = parse_request(request);
  if (!req) return;
  auto mode = find_mode(req->mode);
  if (!mode) {
    send_error(sock.get(), kErrIllegal);
    return;
  }
  Opened opened = open_request(*req, config);
  if (opened.error != 0) {
    trace("thread_netloader_req:[%s]::refused[%d]\n", req->name.c_str(), opened.error);
    send_error(sock.get(), opened.error);
    return;
  }
  unsigned block_size = kDefaultBlockSize;
  if (auto asked = requested_block_size(*req)) {
    block_size = *asked;
    auto oack = oack_packet(block_size);
    if (::send(sock.get(), oack.data(), oack.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(oack.size())) {
      trace("thread_netloader_req:send oack::err[%d]\n", errno);
    }
  }
  // The first DATA follows the acknowledgement at once; the box's ACK of block 0 then
  // makes block 1 go out again.
  send_file(sock.get(), *opened.source, *mode, block_size, config.timings, buffers);
}

void* thread_netloader_req(void* arg) {
  std::unique_ptr<TransferRecord> record(static_cast<TransferRecord*>(arg));
  struct Counted {
    std::uint32_t source;
    ~Counted() { transfer_give(source); }
  } counted{record->box.sin_addr.s_addr};
  serve_request({record->request, record->request_len}, record->box, *record->config, record->buffers);
  return nullptr;
}

void run_netloader(const NetloaderConfig& config) { listen_forever(config); }

void* thread_netloader(void*) {
  static const NetloaderConfig config = [] {
    NetloaderConfig c;
    for (std::uint16_t port : hdsconf.DC_FLPORT) c.ports.push_back(port);
    c.folder = sms_exedir();
    return c;
  }();
  run_netloader(config);
}

}  // namespace zelsms::tftp
