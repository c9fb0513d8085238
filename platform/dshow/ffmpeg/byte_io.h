#pragma once
// libavformat's reading of a ByteSource from a position of its own, so that two readings of
// the same bytes (the demultiplexer's, and its scout's ahead of it) keep out of each other's
// way.
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

namespace qbx::dshow::av {

class ByteSource;

class ByteIo {
 public:
  // source outlives it; context() is null when memory ran out.
  ByteIo(ByteSource& source, bool seekable);
  ~ByteIo();
  ByteIo(const ByteIo&) = delete;
  ByteIo& operator=(const ByteIo&) = delete;

  AVIOContext* context() const { return io_; }

 private:
  static int read_packet(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  ByteSource& source_;
  int64_t position_ = 0;
  AVIOContext* io_ = nullptr;
};

}  // namespace qbx::dshow::av
