#pragma once
// One TFTP transfer on a datagram socket connected to the box: sending a file block by
// block (reading one block ahead of the network), or receiving one (writing one block
// behind it).
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sys/unique_fd.h"
#include "server/tftp/tftp_limits.h"
#include "server/tftp/tftp_packet.h"
#include "server/tftp/tftp_request.h"

namespace zelsms::tftp {

struct TransferTimings {
  int recv_timeout_ms = kRecvTimeoutMs;
  int send_timeout_ms = kSendTimeoutMs;
  int max_timeouts = kMaxTimeouts;
  int max_first_timeouts = kMaxFirstBlockTimeouts;  // until block 1 is acknowledged
};

// Where the bytes of a read request come from.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Fills out; fewer bytes only at the end. -errno on failure.
  virtual long read(std::span<std::uint8_t> out) = 0;
};

// Reads the file in large pieces, so small blocks do not cost a system call each.
class FileSource final : public BlockSource {
 public:
  explicit FileSource(qbx::sys::UniqueFd fd) : fd_(std::move(fd)) {}
  long read(std::span<std::uint8_t> out) override;

 private:
  static constexpr std::size_t kPiece = 65536;
  qbx::sys::UniqueFd fd_;
  std::vector<std::uint8_t> piece_;
  std::size_t at_ = 0;
  bool end_ = false;
};

class MemorySource final : public BlockSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  long read(std::span<std::uint8_t> out) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// A block with room for the DATA header in front, so it goes out without a copy.
struct BlockBuffer {
  std::int32_t count = 0;  // bytes of the block, or -errno when reading it failed
  std::uint8_t packet[kDataHeaderSize + kBlockBufferSize];
  std::span<std::uint8_t> data() { return {packet + kDataHeaderSize, kBlockBufferSize}; }
};

// The two block buffers, used in turn, and the receive buffer of one transfer.
struct TransferBuffers {
  BlockBuffer block[2];
  std::uint8_t recv[kMaxDatagram];
};

enum class TransferEnd {
  kDone,         // the last block was acknowledged (sent), or acknowledged (received)
  kPeerError,    // the box sent ERROR
  kGaveUp,       // more than max_timeouts time-outs in a row
  kSocketError,  // a send or receive failed
  kFileError,    // reading or writing the file failed; ERROR was sent
};

// Receive and send time-outs of a transfer socket. False when either cannot be set.
bool set_transfer_timeouts(int sock, const TransferTimings& timings);

// Sends an ERROR packet for a code of ours; a failed send is only traced.
void send_error(int sock, int code);

// Sends everything of source in blocks of block_size (RRQ), starting at block 1.
TransferEnd send_file(int sock, BlockSource& source, TransferMode mode, unsigned block_size,
                      const TransferTimings& timings, TransferBuffers& buffers);

// Receives a file into fd (WRQ): ACK 0 first, then block after block.
TransferEnd receive_file(int sock, int fd, TransferMode mode, unsigned block_size,
                         const TransferTimings& timings, TransferBuffers& buffers);

}  // namespace zelsms::tftp
