#pragma once
// Reads ahead of the demultiplexer, in a second reading of the same bytes, for the next
// packet of a stream that has gone quiet: a gap in it (a still, sound written in bursts)
// is then told from its end by the data itself, and its packet can go on at its own time.
//
// A packet is known by its place in the data: its position, and how many packets of its
// stream came before it at that position (ASF keeps several in one data packet). Both
// readings give the same places, so the demultiplexer knows its own copy when it comes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/ffmpeg/byte_io.h"

namespace qbx::dshow::av {

class ByteSource;

struct PacketPlace {
  int64_t pos = -1;  // -1: the container does not say, or none yet
  int nth = 0;
  bool known() const { return pos >= 0; }
  bool operator==(const PacketPlace& o) const { return pos == o.pos && nth == o.nth; }
  bool after(const PacketPlace& o) const { return pos > o.pos || (pos == o.pos && nth > o.nth); }
};

// Each stream's places as the packets of one reading come.
class PlaceCounter {
 public:
  void begin(size_t streams) { last_.assign(streams, PacketPlace{}); }
  PacketPlace place(const AVPacket* packet);
  PacketPlace last(int stream) const;

 private:
  std::vector<PacketPlace> last_;
};

class Scout {
 public:
  using Time = int64_t;  // 100 ns, on the file's stamps
  static constexpr Time kNoTime = INT64_MIN;
  // A stream is looked for no further than this of the others' time past its last packet:
  // a longer gap is not filled downstream either, and the reading stays short.
  static constexpr Time kFurthest = 60 * 10000000LL;

  // bytes outlives the scout; format is the one the demultiplexer opened them with.
  Scout(ByteSource& bytes, const AVInputFormat* format);
  ~Scout();
  Scout(const Scout&) = delete;
  Scout& operator=(const Scout&) = delete;

  // A segment starts.
  void begin();

  struct Ask {
    int stream = -1;
    PacketPlace after;     // its last packet the demultiplexer has (none: from `from`)
    int64_t from = -1;     // the position from which the demultiplexer read it (-1: the start)
    Time last = kNoTime;   // its last time read, or the segment's start
    // Each stream's time line less its stamps; kNoTime for a stream that is not shown.
    std::vector<Time> lines;
  };
  enum class Found { kPacket, kNone, kStopped };
  // kPacket: its next packet, and its place. kNone: nothing of it within kFurthest of the
  // others' time, or the data ends, or the bytes cannot be read. kStopped: `stop` was set.
  Found next(const Ask& ask, const std::atomic<bool>& stop, AVPacket** packet, PacketPlace* place);
  // The latest start read of each stream (kNoTime for none yet).
  Time latest_start(int stream) const;

 private:
  bool open();
  void close();
  // A reading begins anew: what was read is forgotten.
  void restart(bool from_start);
  // Reading from at or before `from`, near the time `last`; false when it cannot.
  bool position(const Ask& ask, int attempt);

  ByteSource& bytes_;
  const AVInputFormat* format_;
  std::unique_ptr<ByteIo> io_;
  AVFormatContext* fmt_ = nullptr;
  bool failed_ = false;      // the bytes would not open a second time
  bool untouched_ = false;   // opened, and nothing read or sought since
  bool from_start_ = false;  // this reading started at the start of the data
  int64_t first_pos_ = -1;   // the first packet's position since it was placed (-1: none yet)
  int64_t last_pos_ = -1;    // the latest packet's
  PlaceCounter places_;
  std::vector<Time> latest_;
};

}  // namespace qbx::dshow::av
