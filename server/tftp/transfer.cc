#include "server/tftp/transfer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/debug_log.h"
#include "server/tftp/netascii.h"

namespace zelsms::tftp {
namespace {

using qbx::base::trace;

long read_full(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    ssize_t n = ::read(fd, out + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return static_cast<long>(have);
}

// The next block of the file, in the transfer's mode.
class BlockReader {
 public:
  BlockReader(BlockSource& source, TransferMode mode, unsigned block_size)
      : source_(source), mode_(mode), block_size_(block_size) {
    if (mode_ == TransferMode::kNetascii) raw_.resize(block_size_);
  }

  void fill(BlockBuffer& b) {
    auto out = b.data().first(block_size_);
    if (mode_ == TransferMode::kOctet) {
      b.count = static_cast<std::int32_t>(source_.read(out));
      return;
    }
    std::size_t o = 0;
    while (o < out.size()) {
      if (raw_at_ == raw_len_ && !encoder_.owes()) {
        if (end_) break;
        long n = source_.read(raw_);
        if (n < 0) {
          b.count = static_cast<std::int32_t>(n);
          return;
        }
        raw_at_ = 0;
        raw_len_ = static_cast<std::size_t>(n);
        if (n == 0) {
          end_ = true;
          break;
        }
      }
      std::size_t used = 0;
      o += encoder_.convert(std::span<const std::uint8_t>(raw_).subspan(raw_at_, raw_len_ - raw_at_), &used,
                            out.subspan(o));
      raw_at_ += used;
    }
    b.count = static_cast<std::int32_t>(o);
  }

 private:
  BlockSource& source_;
  TransferMode mode_;
  unsigned block_size_;
  NetasciiEncoder encoder_;
  std::vector<std::uint8_t> raw_;
  std::size_t raw_at_ = 0, raw_len_ = 0;
  bool end_ = false;
};

bool send_all(int sock, const std::uint8_t* p, std::size_t len) {
  ssize_t n;
  do {
    n = ::send(sock, p, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(len)) {
    trace("tftp:send::err[%d]\n", n < 0 ? errno : 0);
    return false;
  }
  return true;
}

enum class Wait { kPacket, kTimeout, kError };

// One datagram into buf; *len its size, 0 for a datagram too large to take (which then
// counts as an unknown packet).
Wait wait_packet(int sock, std::uint8_t* buf, std::size_t* len) {
  for (;;) {
    ssize_t n = ::recv(sock, buf, kMaxDatagram, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Wait::kTimeout;
    if (n < 0) {
      trace("tftp:recv::err[%d]\n", errno);
      return Wait::kError;
    }
    *len = static_cast<std::size_t>(n) <= kMaxDatagram ? static_cast<std::size_t>(n) : 0;
    return Wait::kPacket;
  }
}

// Drops what waits on the socket, so a burst of stale packets is answered once. Returns
// whether an ACK of block ack_of was among them.
bool discard_waiting(int sock, std::uint8_t* buf, int ack_of = -1) {
  bool acked = false;
  for (int i = 0; i < kMaxDiscard; ++i) {
    ssize_t n = ::recv(sock, buf, kMaxDatagram, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    std::span<const std::uint8_t> p(buf, std::min(static_cast<std::size_t>(n), kMaxDatagram));
    if (p.size() >= kAckSize && opcode_of(p) == kOpAck && get_be16(p, off::kBlock) == ack_of) acked = true;
  }
  return acked;
}

// Writes all of the bytes: 0; 100 + errno on a failure; kErrDiskFull when the file takes none.
int write_block(int fd, const std::uint8_t* p, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kErrFileSystem + errno;
    if (n == 0) return kErrDiskFull;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

long FileSource::read(std::span<std::uint8_t> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    if (at_ == piece_.size()) {
      if (end_) break;
      piece_.resize(kPiece);
      long n = read_full(fd_.get(), piece_.data(), kPiece);
      if (n < 0) return n;
      piece_.resize(static_cast<std::size_t>(n));
      at_ = 0;
      end_ = piece_.size() < kPiece;
      if (piece_.empty()) break;
    }
    std::size_t take = std::min(out.size() - have, piece_.size() - at_);
    std::memcpy(out.data() + have, piece_.data() + at_, take);
    at_ += take;
    have += take;
  }
  return static_cast<long>(have);
}

long MemorySource::read(std::span<std::uint8_t> out) {
  std::size_t n = std::min(out.size(), bytes_.size() - at_);
  if (n == 0) return 0;  // an empty source: an empty block, and no copy from nowhere
  std::memcpy(out.data(), bytes_.data() + at_, n);
  at_ += n;
  return static_cast<long>(n);
}

bool set_transfer_timeouts(int sock, const TransferTimings& timings) {
  auto tv = [](int ms) {
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
  };
  timeval rcv = tv(timings.recv_timeout_ms), snd = tv(timings.send_timeout_ms);
  return ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
         ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
}

void send_error(int sock, int code) {
  auto p = error_packet(code);
  if (::send(sock, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) {
    trace("tftp:send error[%d]::err[%d]\n", code, errno);
  }
}

TransferEnd send_file(int sock, BlockSource& source, TransferMode mode, unsigned block_size,
                      const TransferTimings& timings, TransferBuffers& buffers) {
  BlockReader reader(source, mode, block_size);
  BlockBuffer* cur = &buffers.block[0];
  BlockBuffer* next = &buffers.block[1];
  reader.fill(*cur);
  std::uint16_t block = 1;
  bool acknowledged = false;  // any ACK of block 1 yet (block numbers wrap to 1 again)
  // Copies of the previous block sent because its own previous block was acknowledged
  // again: the box acknowledges each copy, and those ACKs are no sign of a lost block.
  // Answering them with yet another copy would double every block from there on.
  int echoes = 0;
  for (;;) {
    if (cur->count < 0) {
      send_error(sock, kErrFileSystem - cur->count);
      return TransferEnd::kFileError;
    }
    std::size_t len = put_data_header(cur->packet, block, static_cast<std::size_t>(cur->count));
    bool full = static_cast<unsigned>(cur->count) == block_size;
    bool ahead = false;
    int timeouts = 0;
    int copies = 0;
    bool done = false;
    while (!done) {
      if (!send_all(sock, cur->packet, len)) return TransferEnd::kSocketError;
      // The next block is read while this one travels; only once, however often it is sent.
      if (full && !ahead) {
        reader.fill(*next);
        ahead = true;
      }
      for (;;) {
        std::size_t n = 0;
        Wait w = wait_packet(sock, buffers.recv, &n);
        if (w == Wait::kError) return TransferEnd::kSocketError;
        if (w == Wait::kTimeout) {
          int limit = block == 1 && !acknowledged ? timings.max_first_timeouts : timings.max_timeouts;
          if (++timeouts > limit) return TransferEnd::kGaveUp;
          break;  // send again
        }
        std::span<const std::uint8_t> p(buffers.recv, n);
        std::uint16_t op = opcode_of(p);
        if (op == kOpError) return TransferEnd::kPeerError;
        if (op != kOpAck || n < kAckSize) continue;
        std::uint16_t ack = get_be16(p, off::kBlock);
        if (ack == block) {
          acknowledged = true;
          done = true;
          break;
        }
        bool previous = ack == static_cast<std::uint16_t>(block - 1);
        if (previous && echoes > 0) {
          --echoes;
          continue;
        }
        // An ACK of this block dropped here means the box has the first copy and only
        // the copy about to go is answered.
        bool answered = discard_waiting(sock, buffers.recv, block);
        if (previous) {
          if (!answered) ++copies;
          break;  // send again
        }
      }
    }
    if (!full) return TransferEnd::kDone;
    echoes = copies;
    ++block;
    std::swap(cur, next);
  }
}

TransferEnd receive_file(int sock, int fd, TransferMode mode, unsigned block_size,
                         const TransferTimings& timings, TransferBuffers& buffers) {
  NetasciiDecoder decoder;
  std::uint16_t last = 0;
  std::uint16_t expected = 1;
  int turn = 0;
  BlockBuffer* held = nullptr;
  std::uint8_t ack[kAckSize];
  for (;;) {
    int timeouts = 0;
    std::size_t n = 0;
    bool taken = false;
    while (!taken) {
      put_ack(ack, last);
      if (!send_all(sock, ack, sizeof ack)) return TransferEnd::kSocketError;
      // The block acknowledged just now goes to the file while the next one travels.
      if (held) {
        if (int err = write_block(fd, held->data().data(), static_cast<std::size_t>(held->count))) {
          send_error(sock, err);
          return TransferEnd::kFileError;
        }
        held = nullptr;
      }
      for (;;) {
        Wait w = wait_packet(sock, buffers.recv, &n);
        if (w == Wait::kError) return TransferEnd::kSocketError;
        if (w == Wait::kTimeout) {
          if (++timeouts > timings.max_timeouts) return TransferEnd::kGaveUp;
          break;  // acknowledge again
        }
        std::span<const std::uint8_t> p(buffers.recv, n);
        std::uint16_t op = opcode_of(p);
        if (op == kOpError) return TransferEnd::kPeerError;
        if (op != kOpData || n < kDataHeaderSize) continue;
        std::uint16_t got = get_be16(p, off::kBlock);
        if (got == expected) {
          taken = true;
          break;
        }
        discard_waiting(sock, buffers.recv);
        if (got == last) break;  // acknowledge again
      }
    }

    std::size_t payload = n - kDataHeaderSize;
    BlockBuffer& b = buffers.block[turn];
    turn ^= 1;
    const std::uint8_t* in = buffers.recv + kDataHeaderSize;
    if (mode == TransferMode::kNetascii) {
      // CR LF becomes one byte: the block is complete when all it converted to is stored.
      b.count = static_cast<std::int32_t>(decoder.convert({in, payload}, b.data().data()));
    } else {
      std::memcpy(b.data().data(), in, payload);
      b.count = static_cast<std::int32_t>(payload);
    }
    held = &b;

    if (payload == block_size) {
      last = expected;
      ++expected;
      continue;
    }

    // The last block: to the file, then the final ACK, and one more wait in case the box
    // did not get it and sends the block again.
    std::size_t count = static_cast<std::size_t>(b.count);
    count += decoder.finish(b.data().data() + count);
    if (int err = write_block(fd, b.data().data(), count)) {
      send_error(sock, err);
      return TransferEnd::kFileError;
    }
    put_ack(ack, expected);
    if (!send_all(sock, ack, sizeof ack)) return TransferEnd::kSocketError;
    if (wait_packet(sock, buffers.recv, &n) == Wait::kPacket && n >= kDataHeaderSize &&
        opcode_of({buffers.recv, n}) == kOpData && get_be16({buffers.recv, n}, off::kBlock) == expected) {
      send_all(sock, ack, sizeof ack);
    }
    return TransferEnd::kDone;
  }
}

}  // namespace zelsms::tftp
