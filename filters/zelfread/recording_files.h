#pragma once
// Names and files of a recording: the main file, its continuation files and its index.
#include <cstdint>
#include <string>

#include "platform/sys/unique_fd.h"

namespace zelfread {

constexpr std::size_t kMaxNameBytes = 259;  // a name and its terminator fit 260

// Win32 error codes that Open reports.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorFilenameTooLong = 206;

// Cut at the first full stop of the file-name part; "" when it has none.
std::string continuation_base(const std::string& recording);
// The file-name part's first ".mpg" replaced by ".img" with everything after it dropped;
// "" when it has none.
std::string index_name(const std::string& recording);
// "%s#%i.mpg"; "" when it would not fit 260 bytes.
std::string part_name(const std::string& base, int number);

struct OpenedFile {
  qbx::sys::UniqueFd fd;
  std::uint32_t error = 0;  // Win32 code when fd is not valid
};
// Opens an existing regular file for reading, as a writer elsewhere keeps writing it.
OpenedFile open_shared(const std::string& name);

// Size of an open file; 0 when it cannot be measured.
std::int64_t file_size(int fd);
// Reads up to length bytes at offset until end of file; -1 on failure.
std::int64_t read_at(int fd, void* buffer, std::int64_t length, std::int64_t offset);

}  // namespace zelfread
