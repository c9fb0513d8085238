#pragma once
// The streaming listener: one thread per box connection, each turning 40-byte requests
// into calls of the direct or the transcoded services.
namespace zelsms {

// argv: "sshtp", the listen address ("" for any), the port, the root folder.
// Returns -1 when it stops on an error; otherwise it never returns.
int sshtp(int argc, char** argv);

// Records the drop-off of every live stream in the history (the process is about to
// end). Waits for no connection's thread.
void sshtp_record_live_streams();

}  // namespace zelsms
