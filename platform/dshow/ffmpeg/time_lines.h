#pragma once
// Each stream's own time line, as the demultiplexer reads the packets: a stream whose time
// stamps leap away from the others' (a writer's broken stamps, a clock that jumped) goes on
// from where it was, so that nothing of it is dropped or waited for by its stamps alone. A
// stream that was quiet and comes again where the others are has not leapt: it keeps its
// own time. Both streams leaping together each go on from where they were, still together.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbx::dshow::av {

class TimeLines {
 public:
  using Time = int64_t;  // 100 ns, a file time
  static constexpr Time kNoTime = INT64_MIN;
  // A stream's step and its change against the others must both reach this to be a leap:
  // less is a stream read somewhat ahead of the others, or a gap in it.
  static constexpr Time kLeap = 5 * 10000000LL;

  // A segment of this many streams starts: every stream on its own stamps.
  void begin(size_t streams);
  // A packet of the stream read, with its times (kNoTime when it has none): the offset that
  // its times and those of the stream's next packets take on (0 unless it leapt).
  Time place(int stream, Time start, Time stop);
  // The same for a packet read ahead of the others: `there` is where they were beside it
  // in the data (kNoTime: nowhere yet).
  Time place(int stream, Time start, Time stop, Time there);
  // Where the others have been read to: the latest start among them, on their lines.
  Time there(int stream) const;

 private:
  struct Line {
    Time offset = 0;
    Time last = kNoTime;  // its last packet's start, on its line
    Time end = kNoTime;   // the latest end of its packets, on its line
    Time lead = kNoTime;  // its last start less where the others were then (kNoTime: none were)
  };

  std::vector<Line> lines_;
};

}  // namespace qbx::dshow::av
