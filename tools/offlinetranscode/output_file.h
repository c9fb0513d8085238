#pragma once
// The output file and its byte count, shared by the transcoder's thread (which delivers
// the chunks) and the dialog (which opens, closes and shows the count).
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace qbx::offline {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Creates (or truncates) the file; the count starts at 0. Empty on success, else the
  // reason.
  std::string open(const std::string& path);
  // Appends a chunk when a file is open; nothing otherwise.
  void write(const std::uint8_t* data, std::uint32_t length);
  void close();
  // Closes the file and removes it (a transcode that never started).
  void discard();
  bool is_open() const;
  std::int64_t bytes() const;

 private:
  mutable std::mutex lock_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::int64_t bytes_ = 0;
};

}  // namespace qbx::offline
