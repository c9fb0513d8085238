#pragma once
// Sizes, time-outs and limits of the TFTP loader, in one place.
#include <cstddef>

namespace zelsms::tftp {

// Largest datagram taken from the network, request or data (bytes).
constexpr std::size_t kMaxDatagram = 65534;
// Bytes of one block buffer; a block is at most kMaxBlockSize.
constexpr std::size_t kBlockBufferSize = 65536;

// Block size without the option (bytes, RFC 1350).
constexpr unsigned kDefaultBlockSize = 512;
// The range RFC 2348 allows; any other value is ignored (512, no acknowledgement), so no
// block outgrows a buffer and a block of 0 bytes cannot repeat for ever.
constexpr unsigned kMinBlockSize = 8;
constexpr unsigned kMaxBlockSize = 65464;
static_assert(kMaxBlockSize + 4 <= kMaxDatagram && kMaxBlockSize <= kBlockBufferSize);

// Wait for an ACK or DATA (ms); each time-out sends the last packet again.
constexpr int kRecvTimeoutMs = 5000;
// Longest wait for the socket to take a packet (ms).
constexpr int kSendTimeoutMs = 1000;
// Time-outs in a row after which a transfer is abandoned (26 sends of one packet).
constexpr int kMaxTimeouts = 25;
// The same before the first block is acknowledged: a request nobody follows up (a forged
// or silent source) holds its transfer for 4 sends only.
constexpr int kMaxFirstBlockTimeouts = 3;
// Datagrams dropped at most when a stray ACK or DATA makes the transfer discard what
// waits on its socket, so a flooding peer cannot hold the thread there.
constexpr int kMaxDiscard = 1024;

// Transfers running at once: each is a thread, a socket and two 64 KiB buffers, and any
// host can ask for one with a single datagram. Requests beyond it, or beyond the share
// of one source address, are answered with ERROR.
constexpr int kMaxTransfers = 64;
constexpr int kMaxTransfersPerSource = 4;

// Paths, the terminator included; a name that does not fit is refused, never cut.
constexpr std::size_t kMaxPath = 260;
// Listening ports taken from DC_FLPORT.
constexpr std::size_t kMaxListenPorts = 6;
// Bytes of a boot image searched for version records.
constexpr std::size_t kVersionScanSize = 512;

}  // namespace zelsms::tftp
