/*
 * Keeps DVD subpicture packets in one growing byte block, with an index of (offset, length)
 * entries, all under one mutex. offer checks a packet and appends it; entries copies the stored
 * payloads out, and take does the same and then empties the store in the same locked step. Readers
 * get each payload from the sub-stream number on, without the PES header in front of it.
 */
#include "filters/zelmux/subtitle_store.h"

#include <cstring>

#include "filters/zelmux/es_format.h"
#include "filters/zelmux/ps_format.h"

namespace zelmux {

bool is_subpicture_packet(const uint8_t* p, size_t n) {
  using namespace esfmt;
  // Rejects short input before any header field at a fixed offset is read.
  if (n < kSubpictureMin) return false;
  const size_t pes_length = psfmt::get_be16(p + psfmt::kPesLengthOffset);
  // The packet must be complete for its declared PES length. It also needs the alignment flag, a
  // flags byte in the PTS-only range, exactly kSubHeaderLength of header data, and the first
  // subpicture sub-stream followed by a 0 byte.
  return psfmt::has_prefix(p) && p[3] == psfmt::kPrivateStream1 && n >= psfmt::kPesFixedSize + pes_length &&
         (p[psfmt::kPesMarkerOffset] & kAlignmentFlag) && p[psfmt::kPesFlagsOffset] >= kPtsOnlyMin &&
         p[psfmt::kPesFlagsOffset] <= kPtsOnlyMax && p[psfmt::kPesHeaderLengthOffset] == kSubHeaderLength &&
         p[kSubStreamOffset] == kFirstSubpicture && p[kSubStreamOffset + 1] == 0;
}

SubtitleStore::SubtitleStore() : block_(esfmt::kSubtitleBlock) {}

bool SubtitleStore::offer(const uint8_t* p, size_t n) {
  if (!is_subpicture_packet(p, n)) return false;
  std::lock_guard<std::mutex> g(lock_);
  // At kSubtitleEntries stored packets every further offer is refused until a take or clear.
  if (entries_.size() >= esfmt::kSubtitleEntries) return false;
  // Grows by n only when the free tail is too short; the block keeps its size after a clear, so
  // later offers reuse it.
  if (block_.size() - fill_ < n) block_.resize(block_.size() + n);
  entries_.push_back({fill_ + esfmt::kSubStreamOffset, n - esfmt::kSubStreamOffset});
  std::memcpy(block_.data() + fill_, p, n);
  fill_ += n;
  return true;
}

std::vector<std::vector<uint8_t>> SubtitleStore::entries_locked() const {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) {
    const auto* b = block_.data() + e.offset;
    out.emplace_back(b, b + e.length);
  }
  return out;
}

std::vector<std::vector<uint8_t>> SubtitleStore::entries() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_locked();
}

std::vector<std::vector<uint8_t>> SubtitleStore::take() {
  std::lock_guard<std::mutex> g(lock_);
  auto out = entries_locked();
  clear_locked();
  return out;
}

size_t SubtitleStore::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

void SubtitleStore::clear() {
  std::lock_guard<std::mutex> g(lock_);
  clear_locked();
}

void SubtitleStore::clear_locked() {
  // Zeroes only the filled part, then resets the fill point and index; the block's size stays.
  std::fill(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(fill_), uint8_t{0});
  fill_ = 0;
  entries_.clear();
}

}  // namespace zelmux
