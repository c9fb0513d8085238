#pragma once
// The services of the streaming protocol. Each takes the connection and the received
// header, writes its reply fields into the header and sends it; 1 or 0.
#include <cstdint>
#include <string>

#include "server/stream/sshtp_conn.h"

namespace zelsms {

// Direct files: MPEG video and audio read by the server itself.
int _svc_open(sshtp_conn* c, sshtp_msg* m);
int _svc_close(sshtp_conn* c, sshtp_msg* m);
int svc_read(sshtp_conn* c, sshtp_msg* m);
int _svc_fast(sshtp_conn* c, sshtp_msg* m);
int _svc_seek(sshtp_conn* c, sshtp_msg* m);
int _svc_echo(sshtp_conn* c, sshtp_msg* m);

// Files for the transcoder. _svc_open hands its kind-0 files to _svc_open_tr; on a
// connection that holds a session, _svc_open_tr ends it and opens anew.
int _svc_open_tr(sshtp_conn* c, sshtp_msg* m);
int _svc_close_tr(sshtp_conn* c, sshtp_msg* m);
int _svc_read_tr(sshtp_conn* c, sshtp_msg* m);
int _svc_fast_tr(sshtp_conn* c, sshtp_msg* m);
int _svc_seek_tr(sshtp_conn* c, sshtp_msg* m);
int _svc_ctrl(sshtp_conn* c, sshtp_msg* m);

// A lost connection's transcode session: ended under the transcode lock; the drop-off
// (the transcoder's position as a byte position).
std::int64_t tr_teardown_lost(sshtp_conn* c);
// The transcoder's position as a byte position of the stream.
std::int64_t tr_stream_position(const sshtp_conn* c);

// The UI engine names files on this PC's shares in their UNC form: the local path they
// stand for; empty for another computer's share. Other names come back unchanged.
std::string local_stream_path(const std::string& name);

// The extension of the file's own name, without the dot.
std::string extension_of(const std::string& path);

// The position of a direct stream as the box knows it: what was sent, not what was
// read ahead. The file is moved back there.
std::int64_t direct_position(sshtp_conn* c);
// The same without moving the file.
std::int64_t sent_position(const sshtp_conn* c);

// Folder that opens must stay inside (the SSRV_ROOT setting); empty: no limit.
void set_stream_root(const std::string& root);

}  // namespace zelsms
