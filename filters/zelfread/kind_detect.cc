// What a recording holds, its byte rate and its picture height.
#include <algorithm>
#include <vector>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/recording_files.h"
#include "filters/zelfread/stream_probe.h"

namespace zelfread {

namespace {

// With an index, detection reads up to kIndexedBlocks blocks of this size from the main file. For
// each block it waits through at most kIndexedTries pauses of kIndexedPauseMs. Without an index it
// scans at most kScanLimit bytes.
constexpr std::int64_t kBlock = 8192;
constexpr int kIndexedBlocks = 5;
constexpr int kIndexedTries = 5;
constexpr std::uint32_t kIndexedPauseMs = 1000;
constexpr std::int64_t kScanLimit = 3 * kMiB;
// rate_from_clocks looks for a pack clock in the first kFirstClockBlocks blocks of this size, and
// in the last kLastClockBlocks blocks below the smaller of the summed size and kLastClockLimit.
// Clocks count kClockHz ticks per second.
constexpr std::int64_t kClockBlock = 16384;
constexpr int kFirstClockBlocks = 4;
constexpr int kLastClockBlocks = 10;
constexpr std::int64_t kLastClockLimit = 1024 * kMiB;
constexpr double kClockHz = 90000.0;

// Sets *kind only on a match. The 12-byte DVB mark is tried before the 14-byte analog one.
bool is_radio_mark(const std::uint8_t* p, std::size_t n, int* kind) {
  if (starts_with(p, n, kDvbRadioMark, 12)) {
    *kind = kKindDvbRadio;
    return true;
  }
  if (starts_with(p, n, kAnalogRadioMark, 14)) {
    *kind = kKindAnalogRadio;
    return true;
  }
  return false;
}

}  // namespace

int PartFileReader::DetectKind() {
  Lock lock(io_);
  return detect_kind(lock);
}

// A radio mark makes the recording recognised at once, and its byte rate is taken from the mark
// block rather than from pack clocks.
void PartFileReader::examine_radio(const std::uint8_t* block, std::size_t n) {
  recognised_ = 1;
  detected_rate_ = radio_byte_rate(block, n);
}

int PartFileReader::detect_kind(Lock& lock) {
  // Cleared first so read_next holds back while detection runs. Only kinds from kKindMpeg1System
  // up set it again at the end, so the early returns and lower kinds leave it 0.
  recognised_ = 0;
  if (part_count_ == 0 || !parts_[0].fd.valid()) return kKindNone;
  std::vector<std::uint8_t> block(kBlock);
  int kind = kKindNone;

  if (index_in_use_) {
    // Stops at the first kind of kKindMpeg1System or above. Any lower kind keeps the loop going.
    for (int c = 0; c < kIndexedBlocks && kind < kKindMpeg1System; ++c) {
      bool there = false;
      for (int tries = 0; tries < kIndexedTries; ++tries) {
        if (available_size() >= (c + 1) * kBlock) {
          there = true;
          break;
        }
        // The lock is let go for the pause, so Open may replace the files meanwhile. That is why
        // the main file is checked again just below.
        sleep_unlocked(lock, kIndexedPauseMs);
        refresh_index();
        if (part_count_ == 0 || !parts_[0].fd.valid()) return kKindNone;
      }
      // A block the writer has not reached after all tries is skipped rather than waited for any
      // longer.
      if (!there) continue;
      const std::int64_t got = read_at(parts_[0].fd.get(), block.data(), kBlock, c * kBlock);
      if (got < 0) break;
      const auto n = static_cast<std::size_t>(got);
      // Only the first block is checked for a leading 0x47 or a radio mark. Later blocks are only
      // searched for a pack header.
      if (c == 0 && n > 0 && block[0] == 0x47) {
        kind = kKindTransport;
      } else if (c == 0 && is_radio_mark(block.data(), n, &kind)) {
        examine_radio(block.data(), n);
      } else {
        const PackKind pack = first_pack_kind(block.data(), n);
        if (pack != kNoPack) kind = pack;
      }
    }
  } else {
    // The clock rate is taken first, so a radio mark found in the scan below overwrites
    // detected_rate_.
    rate_from_clocks();
    const std::int64_t limit = std::min(parts_[0].size, kScanLimit);
    for (std::int64_t at = 0; at < limit && kind < kKindMpeg1System; at += kBlock) {
      const std::int64_t got = read_at(parts_[0].fd.get(), block.data(), kBlock, at);
      if (got < 0) break;
      const auto n = static_cast<std::size_t>(got);
      if (at == 0 && starts_with(block.data(), n, "RIFF", 4)) {
        kind = kKindRiff;
      } else if (at == 0 && is_radio_mark(block.data(), n, &kind)) {
        examine_radio(block.data(), n);
      } else if (at == 0 && n > 0 && block[0] == 0x47) {
        kind = kKindTransport;
      } else {
        const PackKind pack = first_pack_kind(block.data(), n);
        if (pack != kNoPack) kind = pack;
      }
      // A short block means the end of the main file was reached.
      if (got < kBlock) break;
    }
  }
  recognised_ = kind >= kKindMpeg1System ? 1 : 0;
  return kind;
}

void PartFileReader::rate_from_clocks() {
  std::vector<std::uint8_t> block(kClockBlock);
  bool have_first = false;
  std::int64_t first = 0;
  // With MPEG-2 clocks the loop keeps going, so first ends as the clock of the last of these
  // blocks that has one. An MPEG-1 clock stops the loop at once. Short blocks are skipped.
  for (int k = 0; k < kFirstClockBlocks; ++k) {
    const std::int64_t got = read_at(parts_[0].fd.get(), block.data(), kClockBlock, k * kClockBlock);
    if (got < 0) return;
    if (got < kClockBlock) continue;
    const PackClock pc = first_pack_clock(block.data(), block.size());
    if (!pc.found) continue;
    have_first = true;
    first = pc.clock;
    if (!pc.mpeg2) break;
  }
  if (!have_first) return;

  const std::int64_t limit = std::min(summed_, kLastClockLimit);
  bool have_last = false;
  std::int64_t last = 0;
  std::int64_t last_offset = 0;
  for (int k = 1; k <= kLastClockBlocks; ++k) {
    // Walks back from limit one block at a time through read_in_part, which reads within whichever
    // part holds that offset.
    const std::int64_t at = limit - k * kClockBlock;
    if (at < 0) break;
    const std::int64_t got = read_in_part(at, block.data(), kClockBlock);
    if (got < 0) return;
    if (got < kClockBlock) continue;
    const PackClock pc = first_pack_clock(block.data(), block.size());
    if (!pc.found) continue;
    have_last = true;
    last = pc.clock;
    // last_offset is the stream offset of the pack itself, and the rate divides it by the clock
    // span. Example: first 900000 and last 9900000 give 100 s, and an offset of 50000000 gives
    // 500000 bytes per second.
    last_offset = at + static_cast<std::int64_t>(pc.offset);
    if (!pc.mpeg2) break;
  }
  if (!have_last) return;
  // A clock that went back (a reset in the recording) tells no rate.
  const double duration = static_cast<double>(last - first) / kClockHz;
  if (duration > 0) detected_rate_ = static_cast<double>(last_offset) / duration;
}

int PartFileReader::DetectPal() {
  Lock lock(io_);
  if (part_count_ == 0 || !parts_[0].fd.valid()) return 0;
  std::vector<std::uint8_t> block(kBlock);
  const std::int64_t limit = std::min(parts_[0].size, kScanLimit);
  for (std::int64_t at = 0; at < limit; at += kBlock) {
    const std::int64_t got = read_at(parts_[0].fd.get(), block.data(), kBlock, at);
    if (got < 0) return 0;
    const auto n = static_cast<std::size_t>(got);
    // A RIFF or transport start has no picture height to read here, so the recording is marked
    // recognised and 0 is returned.
    if (at == 0 && (starts_with(block.data(), n, "RIFF", 4) || (n > 0 && block[0] == 0x47))) {
      recognised_ = 1;
      return 0;
    }
    const int height = first_vertical_size(block.data(), n);
    // The first block with a vertical size decides: 288 or 576 gives 1, and any other height gives
    // 0. If no height turns up in the scanned range, the result is also 0.
    if (height >= 0) return height == 288 || height == 576 ? 1 : 0;
    if (got < kBlock) break;
  }
  return 0;
}

}  // namespace zelfread
