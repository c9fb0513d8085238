#pragma once
// Library files come from other processes and other programs: each is read only when it
// is a regular file within the size limit.
#include <cstdint>
#include <string>

namespace qbx::common {

// True when path is a regular file of at most max_bytes.
bool FileWithinLimit(const std::string& path, std::uint64_t max_bytes);
// The whole file into bytes; false (bytes untouched) when it is not a regular file, is
// larger than max_bytes or cannot be read.
bool ReadBoundedFile(const std::string& path, std::uint64_t max_bytes, std::string& bytes);

}  // namespace qbx::common
