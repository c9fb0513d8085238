/*
 * Snapshots a connection's stream so another thread can record its drop-off: mark_stream writes
 * the fields under the mark's mutex, and record_mark copies them under it and records outside it.
 */
#include "server/stream/stream_mark.h"

#include "server/smdb/smdb.h"
#include "server/stream/services.h"
#include "server/stream/sshtp_conn.h"
#include "server/stream/stream_limits.h"

namespace zelsms {

// Example: a 10 MiB stream left at 9 MiB is 1 MiB from its end, under kDropOffTail, so the result
// is 0; left at 5 MiB, it is 5 MiB.
std::int64_t dropoff_at(std::int64_t size, std::int64_t position) {
  return size - position < kDropOffTail ? 0 : position;
}

void mark_stream(sshtp_conn* c) {
  // A transcoded stream without its transcoder is an open that has not completed.
  bool live = c->has_stream() && (!c->transcode || c->session.tr != nullptr);
  std::int64_t position = 0;
  if (live) position = c->transcode ? tr_stream_position(c) : sent_position(c);
  std::lock_guard<std::mutex> g(c->mark.mu);
  c->mark.live = live;
  if (!live) return;
  c->mark.path = c->path;
  c->mark.size = c->size;
  c->mark.position = position;
}

void record_mark(sshtp_conn* c) {
  std::string path;
  std::int64_t drop = 0;
  {
    std::lock_guard<std::mutex> g(c->mark.mu);
    if (!c->mark.live) return;
    path = c->mark.path;
    drop = dropoff_at(c->mark.size, c->mark.position);
  }
  smdb_record(path, drop);
}

}  // namespace zelsms
