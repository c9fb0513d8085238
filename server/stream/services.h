#pragma once
// The services of the streaming protocol. Each takes the connection and the received
// header, writes its reply fields into the header and sends it; 1 or 0.
#include <cstdint>

#include "server/stream/sshtp_conn.h"

namespace zelsms {

// Direct files: MPEG video and audio read by the server itself.
int _svc_open(sshtp_conn* c, sshtp_msg* m);
int _svc_close(sshtp_conn* c, sshtp_msg* m);
int svc_read(sshtp_conn* c, sshtp_msg* m);
int _svc_fast(sshtp_conn* c, sshtp_msg* m);
int _svc_seek(sshtp_conn* c, sshtp_msg* m);
int _svc_echo(sshtp_conn* c, sshtp_msg* m);

// Files for the transcoder. No transcoder class is installed yet: status 51.
int _svc_open_tr(sshtp_conn* c, sshtp_msg* m);

// The position of a direct stream as the box knows it: what was sent, not what was
// read ahead. The file is moved back there.
std::int64_t direct_position(sshtp_conn* c);

// Folder that opens must stay inside (the SSRV_ROOT setting); empty: no limit.
void set_stream_root(const std::string& root);

}  // namespace zelsms
