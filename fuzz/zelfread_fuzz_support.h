#pragma once
// A recording on disk for the reader fuzz targets: one folder for the process, a clock
// that never sleeps.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "filters/zelfread/reader_host.h"

namespace zelfread_fuzz {

class InstantClock final : public zelfread::ReaderClock {
 public:
  std::uint64_t now_ms() override { return now_; }
  void sleep_ms(std::uint32_t ms) override { now_ += ms; }

 private:
  std::uint64_t now_ = 1000000;
};

class QuietOwner final : public zelfread::ReaderOwner {
 public:
  void post_reader_event(long) override {}
  bool reader_active() override { return false; }
};

// Made once, removed at exit.
inline const std::string& folder() {
  static char made[] = "/tmp/zelfread-fuzz-XXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(made)) return std::string("/tmp");
    std::atexit([] { std::filesystem::remove_all(made); });
    return std::string(made);
  }();
  return dir;
}

inline bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zelfread_fuzz
