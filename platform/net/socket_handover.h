#pragma once
// Handing a connected socket to another process: the hand-over record written once into
// a Unix stream socket pair, the socket itself riding along with its first byte
// (SCM_RIGHTS). The receiver re-creates the socket from the record and what arrived.
#include <cstdint>

#include "platform/base/result.h"
#include "platform/net/handover_record.h"
#include "platform/sys/unique_fd.h"

namespace qbx::net {

// The two ends of a hand-over channel; both close on exec until one is handed to a child.
struct HandoverChannel {
  sys::UniqueFd parent;
  sys::UniqueFd child;
};
Result<HandoverChannel> make_handover_channel();

// Writes the whole record with the socket attached.
Result<void> send_socket(int channel, const handover::Bytes& record, int sock);

struct ReceivedSocket {
  handover::Record record;
  handover::Bytes bytes{};
  sys::UniqueFd socket;
};

// Reads one whole record and the socket that came with it, within the time-out. Refused:
// a short record, no socket, more than one, or a socket that is not what the record says.
Result<ReceivedSocket> receive_socket(int channel, int timeout_ms);

}  // namespace qbx::net
