/*
 * Makes silence and delivers it to a push pin. bytes_in turns a length in 100 ns units into whole
 * blocks. deliver cuts a byte count into chunks no larger than the feed's single buffer, fills
 * each with the format's silent value, stamps it with its time and passes it on. The buffer is
 * committed on first use and decommitted when the feed goes.
 */
#include "transcoder/silence_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dshow/amfilter.h"

namespace qbx::transcoder {

std::uint64_t SilenceFormat::bytes_in(double units) const {
  if (sample_rate == 0 || block() == 0 || !(units > 0)) return 0;
  // Rounds to the nearest whole block: 5,000,000 units at 44100 Hz with 4-byte blocks gives 22050
  // blocks, 88200 bytes.
  return std::uint64_t(std::llround(units * sample_rate / 1e7)) * block();
}

SilenceFeed::~SilenceFeed() {
  if (allocator_) allocator_->Decommit();
}

// One buffer of our own, made when silence is first needed.
bool SilenceFeed::ready() {
  if (allocator_) return true;
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("silence", nullptr, &hr);
  if (!a) return false;
  if (FAILED(hr) || FAILED(a->QueryInterface(IID_IMemAllocator, allocator_.put_void()))) {
    delete a;
    return false;
  }
  ALLOCATOR_PROPERTIES wanted{1, kChunkBytes, 1, 0}, actual{};
  // A buffer too small for a chunk leaves allocator_ empty, so the next call tries again.
  if (FAILED(allocator_->SetProperties(&wanted, &actual)) || actual.cbBuffer < kChunkBytes ||
      FAILED(allocator_->Commit())) {
    allocator_.reset();
    return false;
  }
  return true;
}

std::uint64_t SilenceFeed::deliver(qbx::codecs::IPushPinControl* pin, const SilenceFormat& format,
                                   std::uint64_t bytes, REFERENCE_TIME start, const BeforeChunk& before) {
  const std::uint32_t block = format.block();
  if (!pin || block == 0 || format.sample_rate == 0 || !ready()) return 0;
  // Whole blocks per chunk: with 6-byte blocks, 65536 becomes 65532.
  const std::uint64_t chunk = std::uint64_t(kChunkBytes) / block * block;
  bytes -= bytes % block;
  std::uint64_t done = 0;
  while (done < bytes) {
    // Times come from the block count since start, so rounding never builds up over chunks.
    const REFERENCE_TIME from = start + REFERENCE_TIME(double(done / block) * 1e7 / format.sample_rate);
    const std::uint64_t n = std::min(chunk, bytes - done);
    if (before) before(from, n, done);
    IMediaSample* sample = nullptr;
    // The encoder gives each sample back before Deliver returns; one it kept would stop
    // the silence, never the sound thread.
    if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || !sample) break;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    HRESULT hr = E_POINTER;
    if (data) {
      std::memset(data, format.fill(), size_t(n));
      REFERENCE_TIME to = start + REFERENCE_TIME(double((done + n) / block) * 1e7 / format.sample_rate);
      REFERENCE_TIME at = from;
      sample->SetTime(&at, &to);
      hr = pin->Deliver(sample, LONG(n));
    }
    sample->Release();
    // done counts only delivered chunks, so the caller sees the shortfall.
    if (FAILED(hr)) break;
    done += n;
  }
  return done;
}

}  // namespace qbx::transcoder
