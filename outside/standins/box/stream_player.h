#pragma once
// Plays one stream as the box does: open, seek to the offered drop-off (or 0), read to
// the end, with runs of fast reads (trick play) on the way. The transcoder behind a
// transcoded stream starts on the first seek, so a box never reads before seeking.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/standins/box/stream.h"

namespace qbx::box {

// One run of fast reads: count fast reads in one direction.
struct TrickRun {
  bool forward = true;
  int count = 0;
};

struct PlayOptions {
  std::optional<std::int64_t> seek;   // where to start; default: the drop-off the open offers
  std::vector<TrickRun> tricks;       // videos only, in order; each after play_bytes of normal play
  std::uint64_t play_bytes = 1 << 20;  // read before each run of fast reads
  std::string save;                   // the read bytes; fast reads' data go to SAVE.fastN
  std::uint32_t read_count = 64 * 1024;
  bool print_reads = false;           // a READ line per reply
  std::uint64_t limit = 0;            // read this many bytes at most (a station never ends); 0: no limit
  const std::atomic<bool>* cancel = nullptr;  // checked between replies
  // Called once, when the play's start is known: with the open's refusal, or with the
  // first seek's answer (0: the box starts to play; the transcoder starts on that seek).
  std::function<void(int status)> started;
  // Reads keep to the stream's own time, as a box's decoder takes them (below).
  bool pace = false;
};

// A paced play takes each read's data only once the stream's time it reaches has passed
// since the play started (or last moved): the time is an MPEG program stream's pack clock
// (SCR), else for audio the position at the rate the open gave (kbit/s). Its waits end
// after this many seconds in all, so a wrong clock holds no play for long.
constexpr int kMaxPaceWaitSeconds = 60;

// How long a paced play waits for its stream's time to run from `from` to `to` (seconds):
// nothing when it runs back, never more than all its waits may take, whatever the server's
// position says.
std::chrono::steady_clock::duration pace_wait(double from, double to);

struct PlayOutcome {
  int status = 0;          // the first non-zero status of a reply, else 0
  int open_status = 0;     // the server refused to open the file with this status
  std::uint64_t bytes = 0;  // read bytes, headers not counted
  std::uint32_t crc = 0;    // CRC-32 of those bytes
  bool failed = false;      // the connection failed or the save file could not be written
  std::string error;
};

// Files the streaming server sends as they are, not through the transcoder: a read after a
// seek or a fast read answers with the stream's header only.
bool is_direct_mpeg(const std::string& name);

// The system clock references of the first and last pack header in `data` (MPEG-1 or
// MPEG-2 program stream), in seconds; none when it holds no whole pack header.
std::optional<std::pair<double, double>> pack_clock_span(const std::vector<std::uint8_t>& data);

// Prints what arrives to `print`: "OPEN status=S kind=K ...", "SEEK status=S offset=O",
// "HEADER n=N", "FAST forward|backward status=S n=N position=P end=E", and "READ status=S
// n=N position=P" lines when asked; closes the stream at the end.
PlayOutcome play_stream(StreamClient& client, const std::string& name, const PlayOptions& options,
                        std::FILE* print);

}  // namespace qbx::box
