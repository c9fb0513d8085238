#pragma once
// The TFTP boot loader: a listener on the DC_FLPORT ports that starts one thread per
// request; each transfer runs on a socket of its own, connected to the requesting box.
// Read requests are served from the program folder; the ".ver" and ".name" files are made
// in memory. Write requests are refused: no host may replace a file of the server.
#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/tftp/tftp_limits.h"
#include "server/tftp/transfer.h"

namespace zelsms::tftp {

struct NetloaderConfig {
  std::vector<std::uint16_t> ports;
  std::string folder;       // the one allowed folder, ending in "/"
  std::string name_folder;  // qbx_server.txt and qbx_server.bmp; empty: the current folder
  TransferTimings timings;
};

// One request and everything its transfer needs; owned by its transfer thread.
struct TransferRecord {
  std::uint8_t request[kMaxDatagram];
  std::size_t request_len = 0;
  sockaddr_in box{};
  const NetloaderConfig* config = nullptr;
  TransferBuffers buffers;
};

// Thread routine of the listener: DC_FLPORT ports, the program folder. Runs for ever; a
// port that cannot be bound ends the process with -1.
void* thread_netloader(void* unused);
// As thread_netloader, with the configuration given (which must outlive the process).
[[noreturn]] void run_netloader(const NetloaderConfig& config);

// Thread routine of one transfer: serves the TransferRecord, then releases it.
void* thread_netloader_req(void* record);
// Serves one request datagram from box on a new socket connected to it.
void serve_request(std::span<const std::uint8_t> request, const sockaddr_in& box, const NetloaderConfig& config,
                   TransferBuffers& buffers);

}  // namespace zelsms::tftp
