#pragma once
// Files that other programs or users can replace are read only when they are regular
// files: opened without blocking, so a FIFO or a device in their place fails at once
// instead of hanging the reader.
#include <cstddef>
#include <string>

#include "platform/base/result.h"

namespace qbx::base {

// A descriptor (close-on-exec, read-only) of the regular file at path, or the error;
// the caller owns the descriptor.
Result<int> open_regular_file(const std::string& path);
// The whole regular file, or an error when it is not one, is larger than max_bytes or
// cannot be read.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);
// The regular file's first bytes, at most max_bytes of them, or an error when it is not one
// or cannot be read.
Result<std::string> read_regular_file_head(const std::string& path, std::size_t max_bytes);

}  // namespace qbx::base
