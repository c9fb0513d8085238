#pragma once
// The box's TFTP client (RFC 1350 read requests) as it loads its boot image: octet or
// netascii, optionally with the block-size option (RFC 2348). It takes the server's option
// acknowledgement in the box's layout (a 16-bit 0 before the option name) and in the
// RFC 2347 layout.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/shared_names.h"
#include "platform/base/result.h"

namespace qbx::box {

constexpr std::uint16_t kTftpPort = names::kBootFilePort;

struct TftpGetOptions {
  std::string mode = "octet";
  std::optional<unsigned> blksize;  // ask for this block size
  std::string local;                // local IPv4 address to send from; empty: any
  int timeout_ms = 1000;            // wait for a packet before sending the last one again
  int retries = 10;                 // time-outs in a row before giving up
};

struct TftpGetResult {
  std::uint64_t bytes = 0;
  unsigned block_size = 512;           // in force for the transfer
  std::vector<std::uint8_t> oack;      // the option acknowledgement as received; empty: none
  std::uint64_t data_packets = 0;      // DATA received, repeats included
  std::uint64_t repeats = 0;           // DATA of the block before the expected one
  std::size_t last_block_bytes = 0;
  std::optional<int> error_code;       // the server answered ERROR
  std::string error_text;
};

// Receives the bytes of each new block in order; false stops the transfer.
using TftpSink = std::function<bool(std::span<const std::uint8_t>)>;

// Reads `name` from the server (dotted IPv4) at port. An Error for local failures, bad
// packets and time-outs; a server's refusal is a result with error_code set.
Result<TftpGetResult> tftp_get(const std::string& server, std::uint16_t port, const std::string& name,
                               const TftpGetOptions& options, const TftpSink& sink);

// The block size an option acknowledgement grants, in either layout; nullopt when it
// names none.
std::optional<unsigned> oack_block_size(std::span<const std::uint8_t> oack);

}  // namespace qbx::box
