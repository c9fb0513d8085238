#include "platform/dshow/ffmpeg/avi_layout.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byte_order.h"
#include "platform/dshow/ffmpeg/demux.h"

namespace qbx::dshow::av {
namespace {

// A chunk: its four-character code and the size of its data, after an 8-byte header.
constexpr int kChunkHeader = 8;
// A RIFF or LIST header with its form type.
constexpr int kListHeader = 12;
// The chunks looked at before giving up: a file has a handful at each level. A file
// cut short or broken simply reads as having no index.
constexpr int kMaxChunks = 4096;

struct Chunk {
  char id[4];
  int64_t size = 0;  // of the data
  char type[4];      // a RIFF's or LIST's form type
};

bool read_chunk(ByteSource& source, int64_t pos, Chunk* chunk) {
  uint8_t b[kListHeader] = {};
  int got = 0;
  while (got < kListHeader) {
    const int n = source.read(pos + got, b + got, kListHeader - got);
    if (n <= 0) break;
    got += n;
  }
  if (got < kChunkHeader) return false;
  std::memcpy(chunk->id, b, 4);
  chunk->size = base::get_le32(b + 4);
  std::memcpy(chunk->type, got >= kListHeader ? b + 8 : reinterpret_cast<const uint8_t*>("    "), 4);
  return true;
}

bool is(const char* code, const char* want) { return std::memcmp(code, want, 4) == 0; }

// The next chunk after one at pos: chunks are padded to an even size.
int64_t after(int64_t pos, const Chunk& c) { return pos + kChunkHeader + c.size + (c.size & 1); }

}  // namespace

AviLayout read_avi_layout(ByteSource& source) {
  AviLayout out;
  const int64_t size = source.size();
  int budget = kMaxChunks;
  // RIFF AVI, then any RIFF AVIX of an OpenDML file, one after the other.
  for (int64_t riff = 0; riff + kListHeader <= size && budget-- > 0;) {
    Chunk r;
    if (!read_chunk(source, riff, &r) || !is(r.id, "RIFF")) break;
    const int64_t riff_end = after(riff, r);
    for (int64_t pos = riff + kListHeader; pos + kChunkHeader <= std::min(riff_end, size) && budget-- > 0;) {
      Chunk c;
      if (!read_chunk(source, pos, &c)) break;
      if (is(c.id, "LIST") && is(c.type, "movi")) out.movi_end = pos + kChunkHeader + c.size;
      if (is(c.id, "idx1") && riff == 0 && pos + kChunkHeader + c.size <= size) out.has_idx1 = true;
      pos = after(pos, c);
    }
    riff = riff_end;
  }
  return out;
}

bool only_padding_between(ByteSource& source, int64_t from, int64_t end) {
  int64_t pos = from + (from & 1);
  for (int budget = kMaxChunks; pos + kChunkHeader <= end && budget > 0; --budget) {
    Chunk c;
    if (!read_chunk(source, pos, &c)) return false;
    if (!is(c.id, "JUNK") && std::memcmp(c.id, "ix", 2) != 0) return false;
    pos = after(pos, c);
  }
  return pos + kChunkHeader > end;
}

}  // namespace qbx::dshow::av
