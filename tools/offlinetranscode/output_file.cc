/*
 * Keeps one stdio output file and its running byte count behind a single mutex, so the
 * transcoder's callback thread can append chunks while the dialog opens, closes, discards or reads
 * the count.
 */
#include "tools/offlinetranscode/output_file.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qbx::offline {

std::string OutputFile::open(const std::string& path) {
  std::lock_guard g(lock_);
  // Reopening closes the previous file first; that file is kept, not unlinked.
  if (file_) std::fclose(file_);
  bytes_ = 0;
  path_ = path;
  // "w" truncates an existing file; glibc's "e" sets close-on-exec.
  file_ = std::fopen(path.c_str(), "wbe");
  return file_ ? std::string() : std::string(std::strerror(errno));
}

void OutputFile::write(const std::uint8_t* data, std::uint32_t length) {
  std::lock_guard g(lock_);
  if (!file_ || !data) return;
  // Adds what fwrite reports as written, so a short write gives a count below the chunk length.
  bytes_ += static_cast<std::int64_t>(std::fwrite(data, 1, length, file_));
}

void OutputFile::close() {
  std::lock_guard g(lock_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Without an open file, nothing is unlinked, so a file that was already closed stays on disk.
void OutputFile::discard() {
  std::lock_guard g(lock_);
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  ::unlink(path_.c_str());
}

bool OutputFile::is_open() const {
  std::lock_guard g(lock_);
  return file_ != nullptr;
}

std::int64_t OutputFile::bytes() const {
  std::lock_guard g(lock_);
  return bytes_;
}

}  // namespace qbx::offline
