#pragma once
// Learns where a stream's data ends from the packets as the demultiplexer reads them, for
// any container: once the others have been read kEndMargin of media time on while none of
// its packets came, a stream is either in a gap, and its next packet, read ahead, goes on
// at its own time, or it has ended (nothing of it comes before the data ends). Until then,
// packets of the others that lie past its last packet are held back, so that downstream
// sees its end, or its next packet, before anything that comes after it in time.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace qbx::dshow::av {

class EndLearner {
 public:
  using Time = int64_t;  // 100 ns, a file time
  static constexpr Time kNoTime = INT64_MIN;
  // Containers interleave their streams only roughly (an ASF muxer sends pictures up to
  // its buffer window ahead of their time, an MPEG program stream keeps a second in its
  // buffers), and a stream may pause for a moment. Absent for this long of the others'
  // media time as read, it has ended, unless more of it is found read ahead.
  static constexpr Time kEndMargin = 5 * 10000000LL;
  // A packet moves the read position on by at most this: a broken time stamp that leaps
  // ahead does not end the other streams at a stroke.
  static constexpr Time kMostStep = 1 * 10000000LL;
  // Held packets in all; past this the oldest go on unheld (nothing is lost; the end
  // then comes after them, as it did without the hold).
  static constexpr size_t kHoldPackets = 4096;
  static constexpr size_t kHoldBytes = 64 << 20;

  // release: a packet goes on to its pin (the learner gives up its ownership).
  // end: a stream has ended.
  EndLearner(std::function<void(AVPacket*)> release, std::function<void(int)> end);
  ~EndLearner();
  EndLearner(const EndLearner&) = delete;
  // A stream quiet for the margin: kFound, its next packet read ahead (the learner takes
  // it) with its times; kEnded, nothing more of it; kUnknown, not known now (a stop): it is
  // neither. Without a look, a quiet stream has ended.
  enum class Ahead { kFound, kEnded, kUnknown };
  using LookAhead = std::function<Ahead(int stream, AVPacket** packet, Time* start, Time* stop)>;
  void set_look_ahead(LookAhead look) { look_ = std::move(look); }
  EndLearner& operator=(const EndLearner&) = delete;

  // A segment starts: `watched` marks the streams whose end is learnt. From a position
  // (`from`, a file time), a stream that brings nothing has ended before it; from the
  // start of the data (kNoTime), a stream is watched from its first packet on.
  void begin(const std::vector<bool>& watched, Time from);
  // A packet read, with its times (kNoTime when it has none). Takes the packet.
  void take(AVPacket* packet, int stream, Time start, Time stop);
  // A stream known to have ended by other means (an index): ends it as a learnt end.
  void ended(int stream);
  // The end of the data: the streams end in the order their data ends, each before what
  // was held back behind it goes on.
  void finish();

  // Where the stream's last packet ended, once its end is learnt (else kNoTime).
  Time learnt_end(int stream) const;

 private:
  struct Track {
    bool watched = false;
    bool seen = false;
    bool ended = false;
    Time read_end = kNoTime;      // the end of its last packet read
    Time frontier_then = kNoTime; // how far the data was read when its last packet came
    Time learnt = kNoTime;
  };
  struct Held {
    AVPacket* packet;
    int stream;
    Time start;
  };
  bool holds(int stream, Time start) const;
  void learn_ends();
  // Its own held packets go on, in their order.
  void release_own(size_t stream);
  // Its own held packets go on, then its end; then what it held back.
  void end_track(size_t stream);
  // Its own held packets go on, then its next one, read ahead; then what it held back.
  void resume(size_t stream, AVPacket* packet, Time start, Time stop);
  void release_ready();
  void drop_held();

  std::function<void(AVPacket*)> release_;
  std::function<void(int)> end_;
  LookAhead look_;
  std::vector<Track> tracks_;
  std::deque<Held> held_;
  size_t held_bytes_ = 0;
  Time frontier_ = kNoTime;  // how far the data has been read: the latest start, by steps
};

}  // namespace qbx::dshow::av
