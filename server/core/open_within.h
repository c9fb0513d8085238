#pragma once
// Opening a file a box names, without ever opening anything but a regular file below a
// given folder: the name is first looked at through O_PATH (which opens no FIFO or
// device), its resolved place checked, and only then opened for reading.
#include <string>

namespace zelsms {

// The canonical form of a folder (links resolved, no trailing "/"); empty when it does
// not exist.
std::string canonical_folder(const std::string& folder);

// A read-only descriptor (close-on-exec) of path when it is a regular file lying, links
// resolved, below root (a canonical folder; empty: anywhere). Otherwise -ENOENT (no such
// file), -EACCES (outside the root), -EINVAL (not a regular file) or another -errno.
int open_regular_within(const std::string& path, const std::string& root);

}  // namespace zelsms
