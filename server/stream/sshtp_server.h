#pragma once
// The streaming listener: one thread per box connection, each turning 40-byte requests
// into calls of the direct or the transcoded services.
namespace zelsms {

// argv: "sshtp", the listen address ("" for any), the port, the root folder.
// Returns -1 when it stops on an error; otherwise it never returns.
int sshtp(int argc, char** argv);

}  // namespace zelsms
