#pragma once

namespace qbx::sys {

// The Windows major version the system behaves as: QBX_WINDOWS_VERSION, default 6.
int windows_major_version();

}  // namespace qbx::sys
