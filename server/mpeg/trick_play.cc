// Fast forward and rewind of a direct file: one I-frame per step.
#include <algorithm>

#include "platform/base/debug_log.h"
#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"

namespace zelsms {

using qbx::base::trace;

namespace {

// Runs extracts on an assembled I-frame and sets the end flag when it gives nothing.
void finish(MpegStreamState& st, int64_t total, MpegFastResult* r) {
  if (total <= 0) return;
  r->size = extracts(st, static_cast<uint32_t>(total));
  r->end_flag = r->size == 0 ? 1 : 0;
}

// End of the last indexed packet: where a step goes on after an I-frame it skipped.
int64_t index_end(const MpegScanState& s) {
  const MpegIndexEntry& e = s.index[s.index_count - 1];
  return e.position + e.size;
}

}  // namespace

MpegFastResult mpeg_fast_forward(MpegStreamState& st, const SFile& file) {
  MpegFastResult r;
  iframe_scan_reset(st);
  int64_t total = 0;
  for (;;) {
    qbx::base::debug_output("SMS:GET MSG2");
    const int found = mpegscan::scan_file_block(st, file);
    if (found < 0) return r;
    if (found == 1) {
      total = assemble_iframe_from_file(st, file);
      break;
    }
  }
  if (total == kMpegAssembleShortRead) {
    // A packet runs past the end of a truncated file: this step ends, the stream stays.
    r.end_flag = 1;
    return r;
  }
  if (total == kMpegAssembleTooLarge) {
    r.end_flag = 1;
    sfseek_abs(file, index_end(st.scan));
    return r;
  }
  finish(st, total, &r);
  return r;
}

MpegFastResult mpeg_fast_backward(MpegStreamState& st, const SFile& file) {
  MpegFastResult r;
  iframe_rscan_reset(st);
  int64_t found = -1;
  while (found < 0) {
    int64_t pos = 0;
    if (sftell(file, &pos) != 0) {
      r.status = kMpegStatusSeekFailed;
      return r;
    }
    if (pos == 0) {
      trace("the start of show...rewind stops");
      return r;
    }
    const int64_t start = std::max<int64_t>(0, pos - kMpegRewindBlockSize);
    if (sfseek_abs(file, start) != 0) {
      r.status = kMpegStatusSeekFailed;
      return r;
    }
    uint32_t n = sfread(file, st.block(), static_cast<uint32_t>(pos - start));
    if (n == 0) {
      r.status = kMpegStatusReadFailed;
      return r;
    }
    found = iframe_rscan(st, st.block(), n, start);
    if (sfseek_abs(file, found >= 0 ? found : start) != 0) {
      r.status = kMpegStatusSeekFailed;
      return r;
    }
  }

  iframe_scan_reset(st);
  int64_t total = 0;
  if (mpegscan::scan_to_iframe(st, file)) total = assemble_iframe_from_file(st, file);
  // The next step searches before this I-frame.
  if (sfseek_abs(file, found) != 0) {
    r.status = kMpegStatusSeekFailed;
    return r;
  }
  if (total == kMpegAssembleShortRead) {
    r.status = kMpegStatusReadFailed;
    return r;
  }
  if (total == kMpegAssembleTooLarge) {
    r.end_flag = 1;
    return r;
  }
  finish(st, total, &r);
  return r;
}

}  // namespace zelsms
