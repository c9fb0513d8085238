#pragma once
// Keeps the streams that the demultiplexer reads in time order, for any container: packets
// of the others that lie past a stream's last packet are held back until it goes on, so
// that downstream sees every stream in order and a stream's end (at the end of the data,
// or from an index) before anything that comes after it in time. A stream that stays quiet
// while the others are read kQuietMargin of media time on no longer holds them; it has not
// ended: its packets, when they come again, go on at their own time.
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
  // buffers). Absent for this long of the others' media time as read, a stream is quiet
  // (a gap in the sound, a still picture that a writer does not repeat, sound written in
  // bursts): the others no longer wait for it.
  static constexpr Time kQuietMargin = 5 * 10000000LL;
  // A packet moves the read position on by at most this: a broken time stamp that leaps
  // ahead does not quieten the other streams at a stroke.
  static constexpr Time kMostStep = 1 * 10000000LL;
  // Held packets in all; past this the oldest go on unheld (nothing is lost; the end
  // then comes after them, as it did without the hold).
  static constexpr size_t kHoldPackets = 4096;
  static constexpr size_t kHoldBytes = 64 << 20;

  // release: a packet goes on to its pin (the learner gives up its ownership).
  // end: a stream has ended (at the end of the data, or by ended()).
  EndLearner(std::function<void(AVPacket*)> release, std::function<void(int)> end);
  ~EndLearner();
  EndLearner(const EndLearner&) = delete;
  EndLearner& operator=(const EndLearner&) = delete;

  // A segment starts: `watched` marks the streams kept in order and ended here. From a
  // position (`from`, a file time), each stream counts as read up to it; from the start of
  // the data (kNoTime), a stream is watched from its first packet on.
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
  bool quiet(const Track& t) const;
  // Its own held packets go on, then its end; then what it held back.
  void end_track(size_t stream);
  void release_ready();
  void drop_held();

  std::function<void(AVPacket*)> release_;
  std::function<void(int)> end_;
  std::vector<Track> tracks_;
  std::deque<Held> held_;
  size_t held_bytes_ = 0;
  Time frontier_ = kNoTime;  // how far the data has been read: the latest start, by steps
};

}  // namespace qbx::dshow::av
