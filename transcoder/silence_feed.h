#pragma once
// Silence for the encoder's sound input where the file has none: before sound that starts
// late and in a gap between sound packets. It goes in from a buffer of its own, a chunk at a
// time, so the decoder's samples, which carry real sound, are never written.
#include <cstdint>
#include <functional>

#include "platform/com/com_ptr.h"
#include "qbx_codecs.h"

namespace qbx::transcoder {

// The wave the silence must match.
struct SilenceFormat {
  std::uint32_t sample_rate = 0, bits_per_sample = 0, channels = 0;
  std::uint32_t block() const { return bits_per_sample / 8 * channels; }
  // 8-bit PCM is unsigned: its silence is the middle value.
  unsigned char fill() const { return bits_per_sample == 8 ? 0x80 : 0; }
  // Whole blocks lasting these many 100 ns units (none for a wave without a rate).
  std::uint64_t bytes_in(double units) const;
};

class SilenceFeed {
 public:
  // The largest chunk: the memory silence takes, whatever its length.
  static constexpr long kChunkBytes = 64 * 1024;

  SilenceFeed() = default;
  ~SilenceFeed();
  SilenceFeed(const SilenceFeed&) = delete;
  SilenceFeed& operator=(const SilenceFeed&) = delete;

  // Before each chunk: its time and bytes, and the bytes of this call that went in before it.
  using BeforeChunk = std::function<void(REFERENCE_TIME from, std::uint64_t bytes, std::uint64_t done)>;
  // Delivers `bytes` of silence (whole blocks) to the pin, the first at `start`, each chunk
  // stamped with its own time. Returns the bytes that went in: fewer when the pin refuses.
  std::uint64_t deliver(qbx::codecs::IPushPinControl* pin, const SilenceFormat& format, std::uint64_t bytes,
                        REFERENCE_TIME start, const BeforeChunk& before = {});

 private:
  bool ready();
  qbx::com::ComPtr<IMemAllocator> allocator_;
};

}  // namespace qbx::transcoder
