#pragma once
// Where a connection's stream stands, kept for the end of the process: sms_exit may run
// on any thread, and records the drop-off of every stream it cuts as the clean-up of a
// lost connection would. The connection's own thread keeps the mark; others only read it.
#include <cstdint>
#include <mutex>
#include <string>

namespace zelsms {

struct sshtp_conn;

struct StreamMark {
  std::mutex mu;  // held only to copy the fields, never across a wait
  bool live = false;
  std::string path;
  std::int64_t size = 0;
  std::int64_t position = 0;
};

// The drop-off of a stream of size bytes left at position: none within 2 MiB of its end.
std::int64_t dropoff_at(std::int64_t size, std::int64_t position);

// By the connection's own thread: marks its stream as it stands (none while an open is
// under way).
void mark_stream(sshtp_conn* c);
// By any thread: records the marked stream's drop-off in the history.
void record_mark(sshtp_conn* c);

}  // namespace zelsms
