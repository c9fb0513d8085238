/*
 * Lets libavformat read a ByteSource through an AVIO context that keeps a position of its own:
 * read_packet reads at that position and moves it on, and seek only moves it, so the source itself
 * holds no position for this reader.
 */
#include "platform/dshow/ffmpeg/byte_io.h"

#include <cstdio>

#include "platform/dshow/ffmpeg/demux.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace qbx::dshow::av {
namespace {

constexpr int kIoBuffer = 64 << 10;

}  // namespace

ByteIo::ByteIo(ByteSource& source, bool seekable) : source_(source) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return;
  // The zero write flag makes the context read-only, and this object is the opaque pointer both
  // callbacks get back.
  io_ = avio_alloc_context(buffer, kIoBuffer, 0, this, &ByteIo::read_packet, nullptr, &ByteIo::seek);
  if (!io_) {
    av_free(buffer);
    return;
  }
  if (!seekable) io_->seekable = 0;
}

ByteIo::~ByteIo() {
  if (!io_) return;
  av_freep(&io_->buffer);
  avio_context_free(&io_);
}

int ByteIo::read_packet(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<ByteIo*>(opaque);
  const int n = self->source_.read(self->position_, buffer, size);
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  self->position_ += n;
  return n;
}

int64_t ByteIo::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<ByteIo*>(opaque);
  const int64_t size = self->source_.size();
  // AVSEEK_FORCE is masked off, so a forced seek is handled as a plain one; AVSEEK_SIZE reports
  // the source's size without moving the position.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += self->position_; break;
    case SEEK_END: offset += size; break;
    default: return -1;
  }
  if (offset < 0) return -1;
  self->position_ = offset;
  return offset;
}

}  // namespace qbx::dshow::av
