#pragma once
// Large-file access of the server: read-only files with 64-bit positions that travel
// as two 32-bit halves, low half first.
#include <cstdint>

#include "platform/base/result.h"

namespace zelsms {

// An open file; closes itself when it goes out of scope. Move-only.
class SFile {
 public:
  SFile() = default;
  explicit SFile(int fd) : fd_(fd) {}
  SFile(SFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SFile& operator=(SFile&& other) noexcept;
  SFile(const SFile&) = delete;
  SFile& operator=(const SFile&) = delete;
  ~SFile();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  friend int sfclose(SFile& file);
  int fd_ = -1;
};

// Opens an existing file for reading; invalid when it cannot be opened.
// Others may go on reading and writing it; no child process inherits it.
SFile sfopen(const char* path);
// 0 when closed, 1 on failure (the file is invalid afterwards either way).
int sfclose(SFile& file);
// Reads up to count bytes; the count read, 0 at the end of the file and on failure.
uint32_t sfread(const SFile& file, void* buffer, uint32_t count);
// origin 0 start, 1 current, 2 end. For origins 1 and 2 a negative low half with a
// high half of 0 is the negative 32-bit offset; otherwise the halves form the offset.
// 0, or -1 on failure.
int sfseek(const SFile& file, int32_t low, int32_t high, int origin);
// 0 and the current position, or -1.
int sftell(const SFile& file, int64_t* position);
// Size of the named file; ends the process with exit code -1 when it cannot be had.
int64_t sfsize(const char* path);
// As sfsize, but reports the failure instead of ending the process.
qbx::Result<int64_t> sfsize_checked(const char* path);

inline int32_t low_half(int64_t value) { return static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu); }
inline int32_t high_half(int64_t value) { return static_cast<int32_t>(static_cast<uint64_t>(value) >> 32); }

// Seek to an absolute 64-bit position through the halves.
inline int sfseek_abs(const SFile& file, int64_t position) {
  return sfseek(file, low_half(position), high_half(position), 0);
}

}  // namespace zelsms
